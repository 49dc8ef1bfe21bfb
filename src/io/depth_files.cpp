// Depth maps as files: the grey image every run writes, and the float forms asked for.
#include "io/depth_files.h"

#include "io/output_tree.h"

// The grey image is always written. The float file receives the range in full-grid columns,
// matching the depth values.
void write_depth_files(const Output& out, const std::string& relative, const cv::Mat& depth,
                       int min_disparity, int max_disparity, const Geometry& g) {
  out.write_image(relative, depth_to_grey(depth, min_disparity, max_disparity, g));
  out.write_depth_float(relative, depth, g.full_grid_disparity(min_disparity),
                        g.full_grid_disparity(max_disparity));
}

DepthGreyScale depth_grey_scale(int min_disparity, int max_disparity, const Geometry& g) {
  // Both offset and span are converted to full-grid columns. Example: a range of 0..4 with the
  // built-in xscale_f ≈ 2.26015 gives offset 0 and span ≈ 9.04.
  return {g.full_grid_disparity(min_disparity), g.full_grid_disparity(max_disparity - min_disparity)};
}

cv::Mat depth_to_grey(const cv::Mat& depth, int min_disparity, int max_disparity,
                      const Geometry& g) {
  const DepthGreyScale s = depth_grey_scale(min_disparity, max_disparity, g);
  // A matrix expression with no clamping here, so depths outside the searched range fall outside
  // 0..255.
  cv::Mat grey = (depth - s.offset) / s.span * 255;
  return grey;
}

cv::Mat disparity_from_grey(const cv::Mat& grey, int min_disparity, int max_disparity,
                            const Geometry& g) {
  CV_Assert(grey.type() == CV_8U);
  const DepthGreyScale s = depth_grey_scale(min_disparity, max_disparity, g);
  cv::Mat d(grey.size(), CV_32F);
  for (int y = 0; y < grey.rows; ++y)
    for (int x = 0; x < grey.cols; ++x)
      d.at<float>(y, x) = static_cast<float>(grey.at<uchar>(y, x) / 255.0 * s.span + s.offset);
  return d;
}

