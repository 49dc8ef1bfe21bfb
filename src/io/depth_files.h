// Depth maps as files: a grey image scaled over the searched disparity range, and on request
// a lossless float file and a colour-mapped picture beside it.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "geometry/geometry.h"

class Output;

// Writes depth as the grey file `relative` and, when the output asks for it, as a lossless
// float file and a colour-mapped picture beside it, over the same disparity range.
void write_depth_files(const Output& out, const std::string& relative, const cv::Mat& depth,
                       int min_disparity, int max_disparity, const Geometry& g);

// The grey scale of depth pictures: grey = (d - offset) / span * 255, with offset =
// min_disparity and span = max_disparity - min_disparity in full-grid columns.
struct DepthGreyScale {
  double offset, span;
};
DepthGreyScale depth_grey_scale(int min_disparity, int max_disparity, const Geometry& g);

// Grey image (CV_32F, 0..255 before the writer's rounding and saturation) of a depth map.
cv::Mat depth_to_grey(const cv::Mat& depth, int min_disparity, int max_disparity,
                      const Geometry& g);
// The disparity a depth picture's grey g stands for: g / 255 * span + offset.
cv::Mat disparity_from_grey(const cv::Mat& grey, int min_disparity, int max_disparity,
                            const Geometry& g = Geometry());
