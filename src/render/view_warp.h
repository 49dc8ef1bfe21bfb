// New viewpoints by forward warping: every pixel of the image moves by its disparity times
// the viewpoint's direction and is spread bilinearly over the four pixels around where it
// lands. Per pixel, the nearest surface (largest disparity, within a tolerance) covers what
// lies behind it by the share of the pixel it covers; what neither covers (disoccluded
// background, the border the view moves in from) is filled from the background side.
#pragma once

#include <opencv2/core.hpp>

#include "geometry/geometry.h"
#include "render/render_params.h"
#include "render/viewpoint.h"

struct RenderedView {
  cv::Mat image;      // CV_32FC3, the input's scale
  cv::Mat disparity;  // CV_32F: disparity of what each pixel shows
  cv::Mat filled;     // CV_8U: 255 where more than half of the pixel was filled, else 0
  cv::Mat covered;    // CV_32F: share of each pixel that the warped image covers (0..1)
};

// image: CV_32FC3; disparity: CV_32F of the same size, finite. direction: displacement
// (rows, columns) per unit disparity. Results do not depend on the thread count. Writes
// into `out`, whose images are reused when they have the size already (as in a sequence of
// frames).
void warp_view(const cv::Mat& image, const cv::Mat& disparity, cv::Vec2d direction,
               const WarpParams& wp, RenderedView& out);
inline RenderedView warp_view(const cv::Mat& image, const cv::Mat& disparity, cv::Vec2d direction,
                              const WarpParams& wp = WarpParams()) {
  RenderedView out;
  warp_view(image, disparity, direction, wp, out);
  return out;
}

// The image seen from viewpoint p.
inline RenderedView render_viewpoint(const cv::Mat& image, const cv::Mat& disparity, Viewpoint p,
                                     const Geometry& g, const WarpParams& wp = WarpParams()) {
  return warp_view(image, disparity, viewpoint_direction(p, g), wp);
}
