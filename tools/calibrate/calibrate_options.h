// plenosr-calibrate's options: the geometry file to write and a true grid to compare with.
#pragma once

#include <string>

#include "core/param_table.h"

struct CalibrateOptions {
  std::string output;      // geometry file to write (JSON); the picture goes beside it
  std::string truth_path;  // true geometry file: also report the distance from it
};

const ParamTable<CalibrateOptions>& calibrate_option_table();
