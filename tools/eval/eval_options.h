// plenosr-eval's options: the border left out, the run's disparity range, where the report
// goes and the root of a run that kept the first depth map.
#pragma once

#include <string>

#include "core/param_table.h"

struct EvalOptions {
  int border = 16;         // pixels left out on every side
  int min_disparity = -1;  // search range of the run, to read its 8-bit depth pictures
  int max_disparity = 1;
  std::string report_dir;  // default RUNDIR/report/
  // Root of a run whose depthmapbig holds the first depth estimate of the same inputs and
  // depth options (--outer 0 or --no-joint); "" takes RUNDIR's unless joint re-estimation
  // rewrote it.
  std::string initial_root;
};

const ParamTable<EvalOptions>& eval_option_table();
