// Coloured point clouds as PLY files, one vertex per pixel. Without a camera the vertex is
// (column, row, disparity). With the baseline B between neighbouring views (metres per view
// step) and the focal length f (full-grid pixels), a pixel of disparity d lies at depth
// Z = f B / (d - d_inf), where d_inf = -f B / Z0 is the disparity of infinity for a camera
// focused at distance Z0 (d_inf = 0 without one), and at X = (column - cx) Z / f,
// Y = (row - cy) Z / f about the image centre (cx, cy); pixels at or beyond infinity
// (d <= d_inf) are left out.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "render/render_params.h"

struct PointCloud {
  std::vector<unsigned char> bytes;  // the whole PLY file
  std::size_t vertices = 0;
  std::size_t left_out = 0;          // pixels at or beyond infinity (metric clouds only)
};

// image: CV_32FC3 (BGR, 0..255, rounded to 8 bits as the image writers do); disparity: CV_32F
// of the same size. Binary little-endian unless p.ascii. Results do not depend on the thread
// count.
PointCloud encode_point_cloud(const cv::Mat& image, const cv::Mat& disparity, const CloudParams& p);

// Whether p asks for metric coordinates.
inline bool metric_cloud(const CloudParams& p) { return p.baseline > 0 && p.focal > 0; }
