// plenosr-eval's table of options.
#include "eval/eval_options.h"

#include "core/errors.h"

// Builds the table once as a function-local static and hands back that same instance on every
// call, so parsing and the recorded option values share one set of rows, ranges and the check
// below.
const ParamTable<EvalOptions>& eval_option_table() {
  using E = EvalOptions;
  static const ParamTable<EvalOptions> table = {
      {
          whole_row(&E::border, "--border", 0, 500, "pixels left out on every side"),
          whole_row(&E::min_disparity, "--min-disparity", -1000, 1000,
                    "the run's --min-disparity (reads its depth pictures)"),
          whole_row(&E::max_disparity, "--max-disparity", -1000, 1000, "the run's --max-disparity"),
          text_row(&E::report_dir, "--report", "DIR", "where to write the report (default RUNDIR/report/)")
              .hide_default(),
          text_row(&E::initial_root, "--initial", "ROOT",
                   "output root of an --outer 0 (or --no-joint) run on the same inputs: its depth map is the first one")
              .hide_default(),
      },
      [](const EvalOptions& o) {
        // Equal bounds are refused as well: --min-disparity 5 with --max-disparity 5 throws with
        // exit_usage, naming both values.
        if (o.min_disparity >= o.max_disparity)
          throw RunError(exit_usage, "--min-disparity: expected less than --max-disparity (" +
                                         std::to_string(o.max_disparity) + "), found '" +
                                         std::to_string(o.min_disparity) + "'");
      }};
  return table;
}
