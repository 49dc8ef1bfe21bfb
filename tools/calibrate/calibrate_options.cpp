// plenosr-calibrate's table of options.
#include "calibrate/calibrate_options.h"

// The table is built once on the first call as a function-local static, so every caller shares it;
// only the output row is mandatory.
const ParamTable<CalibrateOptions>& calibrate_option_table() {
  using C = CalibrateOptions;
  static const ParamTable<CalibrateOptions> table = {
      {
          text_row(&C::output, "-o,--output", "FILE", "geometry file to write (JSON); FILE.png goes beside it")
              .mandatory()
              .needs("a file path"),
          text_row(&C::truth_path, "--truth", "FILE",
                   "true geometry file: also print how far every reference point is from it")
              .hide_default(),
      },
      {}};
  return table;
}
