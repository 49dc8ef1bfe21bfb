// plenosr-render's own options.
#include "render_command.h"

// Builds the table of plenosr-render's options, each row tying a field of RenderCommand to its
// flag, value placeholder and help text. Chained modifiers refine a row: hide_default keeps the
// default out of the help, takes sets how many values the flag reads, needs names what the value
// must be, and whole_row bounds a whole number. --epi-row and --epi-col both store into epi_line,
// with only their names and help differing. The table is a function-local static, so it is built
// on the first call and every later call gets a reference to that same table.
const ParamTable<RenderCommand>& render_command_table() {
  using C = RenderCommand;
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together, and lives until the program ends, so the returned reference never dangles.
  static const ParamTable<C> table = {
      {
          text_row(&C::image, "--image", "IMG", "colour image (8/16-bit PNG, PPM, TIFF or float PFM/TIFF, 0..255)")
              .hide_default(),
          text_row(&C::depth, "--depth", "DEPTH", "its disparity map (float PFM or TIFF, same size)").hide_default(),
          text_row(&C::run, "--run", "ROOT", "output root of a finished run: its final image and float depth map")
              .hide_default(),
          choice_row(&C::mode, "--result", {"any", "exact", "quality"},
                     "with --run: which mode's result (any takes quality where both are)"),
          text_row(&C::output, "-o,--output", "OUT", "output file; a directory for --stack, --circle and --path")
              .hide_default()
              .needs("a path"),
          text_row(&C::view_text, "--view", "POS",
                   "render the view at grid position ROW COL (0..8, 4 4 the centre; fractions allowed)")
              .takes(2)
              .hide_default(),
          text_row(&C::mask, "--mask", "FILE", "with --view: also write the mask of filled pixels (white) to this file")
              .hide_default(),
          flag_row(&C::from_views, "--from-views",
                   "with --refocus: shift-and-sum of the exposure's views, at the views' resolution"),
          text_row(&C::path_text, "--path", "ROW,COL",
                   "parallax animation along viewpoints ROW,COL ROW,COL ... into directory -o")
              .takes(0)
              .hide_default(),
          whole_row(&C::epi_line, "--epi-row", 0, 1000000, "horizontal epipolar images through this row of the image")
              .named("Y")
              .hide_default(),
          whole_row(&C::epi_line, "--epi-col", 0, 1000000, "vertical epipolar images through this column")
              .named("X")
              .hide_default(),
          text_row(&C::ply, "--ply", "OUT.ply", "coloured point cloud of every pixel into this PLY file")
              .hide_default()
              .needs("a path"),
          text_row(&C::rgb, "--rgb", "PATH",
                   "exposure's colour image for the views (default: raw/ beside the run root, else ./raw/)")
              .hide_default(),
          text_row(&C::raw, "--raw", "PATH", "exposure's raw mosaic for the views").hide_default(),
          text_row(&C::geometry, "--geometry", "FILE", "lenslet grid of the camera unit (JSON geometry file)")
              .hide_default(),
          text_row(&C::crop_text, "--crop", "N",
                   "keep the region X Y W H (columns, rows, width, height) of every image written")
              .takes(4)
              .hide_default(),
          whole_row(&C::threads, "--threads", 0, 1024, "threads (0: every core); results are the same for every count")
              .neutral(),
          flag_row(&C::quiet, "-q,--quiet", "no progress on stderr").neutral(),
      },
      {}};
  return table;
}
