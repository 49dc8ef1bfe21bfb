// The white exposure's table of options.
#include <cmath>

#include "core/errors.h"
#include "synth/white.h"

namespace {

using W = WhiteOptions;
// The help heading under which every row of this table is listed.
const char* const group = "White exposure (--white)";

// Wraps number_row so that each numeric row lands in the white group.
ParamRow<W> number(double W::*field, const char* names, double lo, double hi, const char* help) {
  return number_row(field, names, lo, hi, help).in(group);
}

}  // namespace

// Built once as a static. The row ranges are checked one field at a time, and the function below
// then checks black against bits, which depend on each other.
const ParamTable<WhiteOptions>& white_option_table() {
  static const ParamTable<WhiteOptions> table = {
      {
          whole_row(&W::bits, "--bits", 8, 16, "bits per sample (8: 8-bit file; 9 to 16: 16-bit file)").in(group),
          number(&W::black, "--black", 0.0, 4096.0, "black level, in sample units"),
          number(&W::cats_eye, "--cats-eye", 0.0, 0.8,
                 "share of a corner micro-image's diameter clipped by the second aperture"),
          number(&W::corner_level, "--corner-level", 0.05, 1.0, "corner brightness, share of the centre's"),
          number(&W::aperture, "--aperture", 0.3, 1.0, "micro-image diameter, share of the lenslet spacing"),
          number(&W::blur, "--blur", 0.0, 5.0, "standard deviation of the optics' blur, pixels"),
      },
      [](const WhiteOptions& o) {
        // Black must lie strictly below the largest sample, 2^bits - 1. At 8 bits that means below
        // 255, although the row alone accepts up to 4096. A value that fails throws a usage error
        // that quotes the limit and the bits.
        if (o.black >= std::ldexp(1.0, o.bits) - 1)
          throw RunError(exit_usage, "--black: expected a level below the largest sample (" +
                                         param_text::number(std::ldexp(1.0, o.bits) - 1) + " with --bits " +
                                         std::to_string(o.bits) + "), found '" + param_text::number(o.black) + "'");
      }};
  return table;
}
