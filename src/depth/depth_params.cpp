// The depth search's table of tuning values.
#include "depth/depth_params.h"

#include "core/errors.h"

// Built once on first call. The row order is the help order, and each row's range check sees only
// its own field.
const ParamTable<DepthParams>& depth_param_table() {
  static const ParamTable<DepthParams> table = {
      {
          whole_row(&DepthParams::min_disparity, "--min-disparity", -1000, 1000,
                    "lowest disparity of the search, view columns per view step").in("Depth search"),
          whole_row(&DepthParams::max_disparity, "--max-disparity", -1000, 1000,
                    "highest disparity of the search (N >= --min-disparity)").in("Depth search"),
          whole_row(&DepthParams::window_size, "--window", 1, 1001,
                    "exact mode: side of the cost-smoothing window, pixels (N >= 1)").in("Depth search"),
      },
      [](const DepthParams& p) {
        // The row ranges cannot relate the two fields, so this check does. For example, min 5 and
        // max 1 give "--min-disparity: expected at most --max-disparity (1), found '5'".
        if (p.min_disparity > p.max_disparity)
          throw RunError(exit_usage, "--min-disparity: expected at most --max-disparity (" +
                                         std::to_string(p.max_disparity) + "), found '" +
                                         std::to_string(p.min_disparity) + "'");
      }};
  return table;
}
