// The exact super-resolution's table of tuning values.
#include "superres/sr_params.h"

// Built once, on the first call, as a function-local static, so every later call returns the same
// table and a caller may keep the reference.
const ParamTable<SRParams>& sr_param_table() {
  // The whole-number rows accept 0 to 100000 and the positive rows accept values up to
  // max_sr_weight; the two flag rows turn joint and use_yuv off. Every row is grouped under "Exact
  // mode".
  static const ParamTable<SRParams> table = {{
      whole_row(&SRParams::outer_iterations, "--outer", 0, 100000,
                "outer iterations, one result image each (N >= 0)").in("Exact mode"),
      whole_row(&SRParams::inner_iterations, "--inner", 0, 100000,
                "most descent steps per outer iteration (N >= 0)").in("Exact mode"),
      positive_row(&SRParams::mu, "--mu", max_sr_weight, "weight of the L1 term (X > 0); names the result directory").in("Exact mode"),
      positive_row(&SRParams::lambda, "--lambda", max_sr_weight,
                   "weight tying split variables to the differences (X > 0)").in("Exact mode"),
      off_flag_row(&SRParams::joint, "--no-joint", "keep the initial depth map instead of re-estimating it").in("Exact mode"),
      off_flag_row(&SRParams::use_yuv, "--no-yuv", "regularise each colour channel separately").in("Exact mode"),
  }, {}};
  return table;
}
