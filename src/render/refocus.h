// Refocusing after the fact from an image and its disparity map: what a synthetic aperture
// of radius A view steps, focused at disparity D, records. A point of disparity d is spread
// over the aperture's image, an ellipse of |d - D| A columns by |d - D| A times the views'
// vertical step (disparity_rows) rows. Depth layers are blurred one at a time and laid over
// each other from the farthest to the nearest, so a near surface's blur covers what lies
// behind it and never the reverse: a sharp foreground edge keeps no halo of the background.
#pragma once

#include <opencv2/core.hpp>

#include "geometry/geometry.h"
#include "render/render_params.h"

// image: CV_32FC3; disparity: CV_32F of the same size, finite. Returns CV_32FC3. Pixels whose
// disparity is D (blur radius below half a pixel) keep their exact value wherever nothing
// nearer blurs over them. Results do not depend on the thread count.
cv::Mat refocus(const cv::Mat& image, const cv::Mat& disparity, const RefocusParams& p,
                const Geometry& g);

// Blur radii (rows, columns) of a point of disparity d under p, before the cap.
cv::Vec2d blur_radii(double d, const RefocusParams& p, const Geometry& g);

// The disparities of a focal stack: count values evenly spaced from lo to hi (lo alone for
// a count of 1).
std::vector<double> stack_disparities(double lo, double hi, int count);
