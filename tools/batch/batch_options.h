// plenosr-batch's own options: the output root, how many exposures at once, one exposure of
// a job array, and the actions that run nothing.
#pragma once

#include <string>

#include "core/param_table.h"

struct BatchFlags {
  std::string root;  // output root
  int jobs = 1;      // exposures at once
  int only = 0;      // run just this exposure (1-based); 0: all
  bool check = false, collect = false, unfinished = false;
  std::string rgb, raw;  // refused: they come from the manifest
};

const ParamTable<BatchFlags>& batch_option_table();
