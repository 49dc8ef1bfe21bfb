// Viewpoints of the synthetic camera: positions in the 9 x 9 grid of views (row and column
// 0 .. 8, view i at row i div 9 and column i mod 9, so (4, 4) is the centre view; fractions
// lie between the views) and how far a pixel moves per unit of disparity seen from one.
#pragma once

#include <opencv2/core.hpp>

#include "geometry/geometry.h"

struct Viewpoint {
  double row = (view_grid - 1) / 2;
  double col = (view_grid - 1) / 2;
};

// Full-grid displacement (rows, columns) of a point per unit of its disparity, seen from p.
inline cv::Vec2d viewpoint_direction(Viewpoint p, const Geometry& g) {
  return cv::Vec2d(disparity_rows(1.0, grid_offset(p.row), g), disparity_cols(1.0, grid_offset(p.col)));
}

// The viewpoint of view i.
inline Viewpoint view_position(int i) {
  return Viewpoint{static_cast<double>(i / view_grid), static_cast<double>(i % view_grid)};
}
