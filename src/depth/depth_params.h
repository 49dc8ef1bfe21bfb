// Tuning values of the exact depth search, each declared once with its default, and their
// table (option, range, help).
#pragma once

#include "core/param_table.h"

struct DepthParams {
  int min_disparity = -1;  // lowest disparity, view columns per unit of view offset
  int max_disparity = 1;   // highest disparity, same unit
  int window_size = 9;     // side of the square cost-smoothing window, pixels (>= 1)
};

// --min-disparity, --max-disparity, --window; the check refuses min above max.
const ParamTable<DepthParams>& depth_param_table();
