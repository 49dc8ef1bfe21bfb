// Tuning values of the exact depth search, each declared once with its default.
#pragma once

struct DepthParams {
  int min_disparity = -1;  // lowest disparity, view columns per unit of view offset
  int max_disparity = 1;   // highest disparity, same unit
  int window_size = 9;     // side of the square cost-smoothing window, pixels (>= 1)
};
