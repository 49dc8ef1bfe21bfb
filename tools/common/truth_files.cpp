// Disparity pictures of truth and results.
#include "common/truth_files.h"

#include "depth/depth_params.h"
#include "geometry/geometry.h"
#include "io/image_encoding.h"

// Colours span the default geometry's full-grid disparities at both ends of the default search
// range, so every caller shares one scale.
cv::Mat colour_disparity(const cv::Mat& disparity) {
  const Geometry g;
  const DepthParams range;
  return colour_depth(disparity, g.full_grid_disparity(range.min_disparity),
                      g.full_grid_disparity(range.max_disparity));
}
