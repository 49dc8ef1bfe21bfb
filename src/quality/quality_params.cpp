// The quality mode's table of tuning values.
#include "quality/quality_params.h"

namespace {

using P = QualityParams;
// Label that each row of this table is tagged with through the two helpers below.
const char* const group = "Quality mode";

// Builds an integer row and sets its group, so rows made here cannot leave the group out.
ParamRow<P> whole(int P::*field, const char* names, long lo, long hi, const char* help) {
  return whole_row(field, names, lo, hi, help).in(group);
}
// The same for double fields: bounds and defaults are doubles, e.g. disparity_step defaults to
// 0.05 within 0.01..1.0.
ParamRow<P> number(double P::*field, const char* names, double lo, double hi, const char* help) {
  return number_row(field, names, lo, hi, help).in(group);
}

}  // namespace

// Function-local static: the table is built once, on the first call, and C++ makes that first
// construction thread-safe. Rows are listed in help order; each row names a field by pointer to
// member, so the defaults stay in QualityParams alone.
const ParamTable<QualityParams>& quality_param_table() {
  static const ParamTable<QualityParams> table = {{
      number(&P::disparity_step, "--q-disparity-step", 0.01, 1.0,
             "disparity ladder step of the sweeps over the whole range"),
      number(&P::refine_range, "--q-refine-range", 0.0, 5.0, "re-estimation searches the previous depth +- this"),
      number(&P::refine_step, "--q-refine-step", 0.01, 1.0, "disparity ladder step of the re-estimations"),
      whole(&P::window_radius, "--q-window", 1, 50, "reach of the cost aggregation, pixels"),
      number(&P::guide_sigma, "--q-guide-sigma", 0.0, 1000.0,
             "colour step worth a window of distance in the aggregation (0: ignore colour)"),
      number(&P::cost_cap, "--q-cost-cap", 1.0, 255.0, "matching residuals beyond this (8-bit units) count as this"),
      whole(&P::consistency_sweeps, "--q-consistency-sweeps", 0, 1000,
            "how many sweeps, from the first, score the views against each other, not the estimate"),
      whole(&P::shift_window, "--q-shift-window", 0, 50,
            "each pixel takes the lowest aggregated cost within this distance, pixels (0: its own)"),
      whole(&P::outer_iterations, "--q-outer", 0, 1000, "outer iterations (solve, then re-estimate depth), one srNN each"),
      whole(&P::solver_steps, "--q-steps", 0, 10000, "conjugate-gradient steps per outer iteration but the last"),
      whole(&P::final_steps, "--q-final-steps", 0, 10000, "conjugate-gradient steps of the last outer iteration"),
      whole(&P::full_sweeps, "--q-full-sweeps", 0, 1000,
            "how many of the first re-estimations search the whole disparity range again"),
      number(&P::tv_weight, "--q-tv", 0.0, 1e6, "weight of the colour total variation"),
      number(&P::tv_epsilon, "--q-tv-epsilon", 0.001, 1000.0, "smoothing of the total variation near zero, 8-bit units"),
      number(&P::smooth_weight, "--q-smooth", 0.0, 1e6,
             "weight of the squared gradient beside the total variation in the last solve: damps detail finer than "
             "the views resolve"),
      number(&P::chroma_weight, "--q-chroma", 0.0, 1000.0, "weight of chroma edges relative to luminance edges"),
      number(&P::robust_scale, "--q-robust", 0.0, 255.0,
             "residuals beyond this (8-bit units) count linearly, not squared (0: never)"),
      whole(&P::reweight_steps, "--q-reweight", 1, 1000, "solver steps between renewals of the reweighting"),
      number(&P::stop_change, "--q-stop", 0.0, 1.0, "stop once an outer iteration lowers the energy by less than this share"),
  }, {}};
  // Returned by reference: the static lives for the whole program, so callers may keep the
  // reference.
  return table;
}
