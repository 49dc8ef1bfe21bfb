// The classic refocus from the views themselves, for comparison with the refocus of the
// reconstruction: every view inside the synthetic aperture is shifted so that disparity D
// lines up and the views are averaged, at the views' own resolution (one pixel per lenslet
// row and half-lenslet).
#pragma once

#include <opencv2/core.hpp>

#include "geometry/geometry.h"

// views, masks: the 81 views and masks of viewCreate (g.low_y x g.low_x). Views whose offset
// from the centre lies within `aperture` view steps take part; a negative aperture takes all
// 81. Each channel is the bilinear mean of that channel's samples over the views. Returns
// CV_32FC3 of the views' size; results do not depend on the thread count.
cv::Mat shift_and_sum(const cv::Mat* views, const cv::Mat* masks, double focus, double aperture,
                      const Geometry& g);

// Whether view i lies within the aperture (negative: every view does).
bool view_in_aperture(int i, double aperture);
