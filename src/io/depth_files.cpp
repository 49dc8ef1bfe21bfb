// Depth maps as files: the grey image every run writes, and the float forms asked for.
#include "io/depth_files.h"

#include "io/output_tree.h"

void write_depth_files(const Output& out, const std::string& relative, const cv::Mat& depth,
                       int min_disparity, int max_disparity, const Geometry& g) {
  out.write_image(relative, depth_to_grey(depth, min_disparity, max_disparity, g));
  const float s = g.xscale_f();
  out.write_depth_float(relative, depth, static_cast<float>(min_disparity) * s,
                        static_cast<float>(max_disparity) * s);
}

cv::Mat depth_to_grey(const cv::Mat& depth, int min_disparity, int max_disparity,
                      const Geometry& g) {
  const float s = g.xscale_f();
  const double offset = static_cast<float>(min_disparity) * s;
  const double span = static_cast<float>(max_disparity - min_disparity) * s;
  cv::Mat grey = (depth - offset) / span * 255;
  return grey;
}

