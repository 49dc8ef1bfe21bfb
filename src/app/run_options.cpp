// The table of the run's own options.
#include "app/run_options.h"

namespace {

using R = RunOptions;
// Group heading under which --help lists the input, output, mode and extra-output rows; each row
// joins it through .in(files).
const char* const files = "Input and output";
// Group heading for the rows that steer the run itself rather than its files: waiting, quietness,
// threads and the reference loops.
const char* const run = "Run";

}  // namespace

const ParamTable<RunOptions>& run_option_table() {
  // Built on the first call only and then shared by every caller. The rows bind RunOptions members
  // through member pointers, so the same table serves any RunOptions object handed to
  // CommandLine::add.
  static const ParamTable<RunOptions> table = {{
      text_row(&R::rgb_path, "--rgb", "PATH", "demosaiced colour exposure, 8-bit 3-channel TIFF")
          .in(files).needs("a file path"),
      text_row(&R::raw_path, "--raw", "PATH", "raw colour-mosaic exposure, 8-bit 1-channel TIFF, same size")
          .in(files).needs("a file path"),
      text_row(&R::geometry_path, "--geometry", "FILE", "lenslet grid of the camera unit (JSON geometry file)")
          .in(files).hide_default(),
      off_flag_row(&R::grid_check, "--no-grid-check",
                   "run even when the micro-images do not sit where the lenslet grid puts them")
          .in(files).neutral(),
      text_row(&R::output_root, "-o,--output", "DIR", "output root directory (created if missing)")
          .in(files).needs("a directory path").neutral(),
      choice_row(&R::mode, "--mode", {"exact", "quality"},
                 "exact: the fixed reconstruction (results in bigSR/view081/L1/); quality: sub-pixel depth and "
                 "reconstruction (results in bigSR/view081/quality/)")
          .in(files),
      flag_row(&R::export_views, "--export-views", "also write the 81 views to DIR/view/view000.ppm ...").in(files),
      flag_row(&R::png, "--png", "also write every image as PNG beside its PPM / PGM").in(files),
      flag_row(&R::float_depth, "--float-depth",
               "also write each depth map as PFM (float disparity) and as a colour-mapped PNG")
          .in(files),
      off_flag_row(&R::wait, "--no-wait", "do not wait for one character on stdin before exiting").in(run).neutral(),
      flag_row(&R::quiet, "-q,--quiet", "no progress and no summary on stderr (errors still print)").in(run).neutral(),
      whole_row(&R::threads, "--threads", 0, 1024, "worker threads, 0 = every core (same bytes for any N)")
          .in(run).neutral(),
      flag_row(&R::reference, "--reference", "use the plain reference loops (slow; same bytes)").in(run).neutral(),
  }, {}};
  // A reference to the static table stays valid for the rest of the program, so callers may keep
  // it.
  return table;
}
