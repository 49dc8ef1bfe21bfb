// The first estimate of the full-resolution image: the hole-filled centre view upsampled
// bicubically to the full grid.
#pragma once

#include <opencv2/core.hpp>

#include "geometry/geometry.h"

// Fills `estimate` (CV_32FC3, g.high_y x g.high_x) from `centre` (CV_32FC3, the view grid)
// by the library's bicubic resize.
void bicubic_estimate(const cv::Mat& centre, const Geometry& g, cv::Mat& estimate);
