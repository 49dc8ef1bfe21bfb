// What plenosr-render reads: the image and disparity map (given, or a run's final result),
// the camera unit's grid, and the exposure's views.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "render_command.h"

struct LightFieldInput {
  cv::Mat image;      // CV_32FC3
  cv::Mat disparity;  // CV_32F, same size
  std::string image_path, depth_path;
};

// Reads --image and --depth, or the final result below --run (saying on stderr which).
LightFieldInput read_light_field(const RenderCommand& c);

// The camera unit's grid (--geometry, else the built-in one).
Geometry command_geometry(const RenderCommand& c);

struct ExposureViews {
  std::vector<cv::Mat> views, masks;  // 81 each; empty when the exposure was not found
  std::vector<cv::Mat> colour;        // the views asked for in full colour, in that order
  std::string rgb_path, raw_path;
};

// The exposure's paths: --rgb / --raw, else raw/ beside the run root (its parent's raw/, where
// plenosr read them), else plenosr's default ./raw/ files.
void exposure_paths(const RenderCommand& c, std::string& rgb, std::string& raw);

// Cuts the 81 views and, in full colour, the views listed in `colour`. When `optional` and
// neither --rgb nor --raw was given, a missing default exposure gives no views instead of
// an error.
ExposureViews read_views(const RenderCommand& c, const Geometry& g, bool optional,
                         const std::vector<int>& colour = {});
