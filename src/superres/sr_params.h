// Tuning values of the exact super-resolution, each declared once with its default, and
// their table (option, range, help).
#pragma once

#include "core/param_table.h"

struct SRParams {
  int outer_iterations = 15;  // outer split Bregman iterations, one result image each (>= 0)
  int inner_iterations = 3;   // most descent steps per outer iteration (>= 0)
  double mu = 3.0;            // weight of the L1 term (> 0); names the result directory
  double lambda = 1.0;        // weight tying split variables to the differences (> 0)
  bool joint = true;          // re-estimate depth after every outer iteration
  bool use_yuv = true;        // regularise the colour-transformed estimate
};

// Weights above this would only make the result directory's name absurdly long.
inline constexpr double max_sr_weight = 1e9;

// --outer, --inner, --mu, --lambda, --no-joint, --no-yuv.
const ParamTable<SRParams>& sr_param_table();
