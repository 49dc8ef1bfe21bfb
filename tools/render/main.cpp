// plenosr-render: light-field outputs of a reconstruction (refocused images and focal
// stacks, new viewpoints and parallax animations, epipolar images, point clouds) from a
// finished run's output root or from an image and its disparity map.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <opencv2/core.hpp>

#include "core/errors.h"
#include "core/progress.h"
#include "core/signals.h"
#include "core/textformat.h"
#include "render_command.h"

namespace {

// Every message the program prints starts with this name.
const char* program = "plenosr-render";

// Usage errors end the program with exit_usage and read "option: problem".
RunError usage(const std::string& option, const std::string& problem) {
  return RunError(exit_usage, option + ": " + problem);
}

// %g gives short numbers: 0.5 prints as "0.5" and 1e6 as "1e+06".
std::string number_text(double v) { return strformat("%g", v); }

void check_range(const std::string& option, double v, double lo, double hi, const std::string& what) {
  // The test is written negated so that NaN, which fails every comparison, is also rejected.
  if (!(v >= lo && v <= hi)) throw usage(option, "expected " + what + ", found " + number_text(v));
}

// Each part on either side of the comma must be a whole number as stod reads it; "4,0x" fails the
// trailing-text check, and any throw, including stod's own, becomes one usage message.
Viewpoint parse_point(const std::string& text) {
  const auto comma = text.find(',');
  try {
    if (comma == std::string::npos) throw std::invalid_argument("no comma");
    size_t used_r = 0, used_c = 0;
    const std::string r = text.substr(0, comma), c = text.substr(comma + 1);
    Viewpoint p{std::stod(r, &used_r), std::stod(c, &used_c)};
    if (used_r != r.size() || used_c != c.size()) throw std::invalid_argument("trailing text");
    return p;
  } catch (const std::exception&) {
    throw usage("--path", "expected viewpoints ROW,COL (for example 4,0), found '" + text + "'");
  }
}

// The checks CLI11 cannot make alone: one action, its outputs, ranges.
void check_command(RenderCommand& c, const CLI::App& app, const std::vector<double>& view,
                   const std::vector<std::string>& path, double circle, const std::string& ply) {
  // count() is above 0 only when the option appeared on the command line.
  auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
  std::vector<std::string> actions;
  // Each action found is recorded; a later one overwrites c.action, but more than one is rejected
  // below, so the overwrite never stands.
  if (!view.empty()) actions.push_back("--view"), c.action = RenderAction::view;
  if (given("--refocus")) actions.push_back("--refocus"), c.action = RenderAction::refocus;
  if (given("--stack")) actions.push_back("--stack"), c.action = RenderAction::stack;
  if (given("--circle") || given("--path")) actions.push_back(given("--circle") ? "--circle" : "--path"), c.action = RenderAction::animation;
  // --circle and --path together add a second entry, so the one-action check rejects the pair.
  if (given("--circle") && given("--path")) actions.push_back("--path");
  if (given("--epi-row") || given("--epi-col")) actions.push_back(given("--epi-row") ? "--epi-row" : "--epi-col"), c.action = RenderAction::epi;
  if (given("--epi-row") && given("--epi-col")) actions.push_back("--epi-col");
  if (given("--ply")) actions.push_back("--ply"), c.action = RenderAction::cloud;
  if (actions.empty())
    throw usage("plenosr-render", "expected one of --view, --refocus, --stack, --circle, --path, --epi-row, --epi-col or --ply, found none (see --help)");
  // The error names the second action found: --view 4 4 --stack 5 gives "--stack: expected one
  // output per run, found --view as well".
  if (actions.size() > 1) throw usage(actions[1], "expected one output per run, found " + actions[0] + " as well");
  // --from-views is a form of --refocus, so it is checked only after the action is known and then
  // replaces it.
  if (given("--from-views")) {
    if (c.action != RenderAction::refocus) throw usage("--from-views", "expected together with --refocus");
    c.action = RenderAction::from_views;
  }
  // Refocusing from views skips the check on the image and disparity inputs; every other action
  // needs either --run or both --image and --depth, not a mix of the two.
  if (c.action != RenderAction::from_views) {
    if (c.run.empty() && (c.image.empty() || c.depth.empty()))
      throw usage(c.image.empty() ? "--image" : "--depth", "expected --image and --depth, or --run ROOT");
    if (!c.run.empty() && (!c.image.empty() || !c.depth.empty()))
      throw usage("--run", "expected either --run or --image and --depth, found both");
  }
  if (c.action == RenderAction::cloud) {
    // --ply carries its own file name, which becomes the output.
    if (given("--output")) throw usage("-o", "expected no -o with --ply (it names its own file)");
    c.output = ply;
    // A metric cloud needs both values positive; exactly one positive is rejected, naming the
    // option that is missing.
    if ((c.cloud.baseline > 0) != (c.cloud.focal > 0))
      throw usage(c.cloud.baseline > 0 ? "--focal" : "--baseline", "expected --baseline and --focal together");
  } else if (c.output.empty()) {
    throw usage("-o", "expected the output file (a directory for --stack, --circle and --path), found none");
  }
  if (!c.mask.empty() && c.action != RenderAction::view) throw usage("--mask", "expected together with --view");
  if (!view.empty()) {
    // Fractional grid positions pass; only the range is checked.
    check_range("--view", view[0], 0, view_grid - 1, "a row of the grid of views, 0 to 8");
    check_range("--view", view[1], 0, view_grid - 1, "a column of the grid of views, 0 to 8");
    c.view = {view[0], view[1]};
  }
  // Records whether --aperture was given, since --from-views uses all views unless it is.
  c.aperture_given = given("--aperture");
  // These checks run whatever the action is, so the default of each parameter must itself lie
  // within its range.
  check_range("--aperture", c.refocus.aperture, 0, 64, "a radius from 0 to 64 view steps");
  check_range("--refocus", c.refocus.focus, -1000, 1000, "a disparity from -1000 to 1000");
  check_range("--stack", c.stack.count, 1, 1000, "a number of images from 1 to 1000");
  if (c.searched.min_disparity > c.searched.max_disparity)
    throw usage("--min-disparity", "expected at most --max-disparity (" + std::to_string(c.searched.max_disparity) +
                                       "), found " + std::to_string(c.searched.min_disparity));
  check_range("--frames", c.animation.frames, 2, 10000, "a number of frames from 2 to 10000");
  check_range("--fps", c.animation.fps, 1, 240, "frames per second from 1 to 240");
  // A video width of 0 means the frames' own width and skips the range check.
  if (c.animation.video_width != 0) check_range("--video-width", c.animation.video_width, 16, 16384, "0 or a width from 16 to 16384");
  if (given("--circle")) {
    // The radius limit is (view_grid − 1) / 2 in integer division, which is 4 for the 9-view grid
    // the messages name.
    check_range("--circle", circle, 0, (view_grid - 1) / 2, "a radius from 0 to 4 view steps");
    c.animation.radius = circle;
  }
  // path is empty unless --path was given; every point is parsed and range-checked before it is
  // stored.
  for (const std::string& t : path) {
    const Viewpoint p = parse_point(t);
    check_range("--path", p.row, 0, view_grid - 1, "rows of the grid of views, 0 to 8");
    check_range("--path", p.col, 0, view_grid - 1, "columns of the grid of views, 0 to 8");
    c.path.push_back(p);
  }
  if (c.action == RenderAction::epi) {
    c.epi_kind = given("--epi-row") ? EpiLine::row : EpiLine::column;
    // Only the lower bound really limits the line here; the image's own size is not known at this
    // point.
    check_range(given("--epi-row") ? "--epi-row" : "--epi-col", c.epi_line, 0, 1e6, "a row or column of the image");
  }
  check_range("--row-height", c.epi.row_height, 1, 256, "pixels from 1 to 256");
  check_range("--baseline", c.cloud.baseline, 0, 1e6, "a positive length in metres");
  check_range("--focal", c.cloud.focal, 0, 1e9, "a positive focal length in pixels");
  check_range("--focus-distance", c.cloud.focus_distance, 0, 1e9, "a positive distance in metres");
  check_range("--surface-tolerance", c.warp.surface_tolerance, 0, 1000, "a disparity from 0 to 1000");
  // The lower limit of 0.01 is what "above 0" means in practice.
  check_range("--scale", c.picture.scale, 0.01, 1, "a scale above 0 and at most 1");
  check_range("--threads", c.threads, 0, 1024, "a thread count from 0 (every core) to 1024");
}

// CLI11's own messages in the form every message of the program takes.
std::string parse_error_text(const CLI::ParseError& e) {
  // Newlines are turned into spaces so the message stays on one line of stderr.
  std::string text = e.what();
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  const std::string convert = "Could not convert: ";
  // "Could not convert: --fps = abc" becomes "--fps: expected a number, found 'abc'".
  if (text.compare(0, convert.size(), convert) == 0) {
    const std::string rest = text.substr(convert.size());
    const auto eq = rest.find(" = ");
    if (eq != std::string::npos)
      return rest.substr(0, eq) + ": expected a number, found '" + rest.substr(eq + 3) + "'";
  }
  // "--view: At least 2 required but received 1"
  int need = 0, got = 0;
  char name[64] = {0};
  // The option name is read up to its colon, 63 characters at most; "--view: At least 2 required
  // but received 1" becomes "--view: expected 2 values, found 1".
  if (std::sscanf(text.c_str(), "%63[^:]: At least %d required but received %d", name, &need, &got) == 3)
    return strformat("%s: expected %d values, found %d", name, need, got);
  // Any other message is passed on unchanged apart from the newlines.
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  install_signal_handlers();
  RenderCommand c;
  std::vector<double> view;
  std::vector<std::string> path;
  // circle starts at the default radius; check_command copies it into the command only when
  // --circle was given.
  double circle = c.animation.radius;
  // The mode is read as text and mapped to ResultMode after parsing, so a bad value gets this
  // program's own message.
  std::string mode = "any";
  CLI::App app{"plenosr-render: light-field outputs of a reconstruction: refocused images and focal stacks,\n"
               "new viewpoints and parallax animations, epipolar images and point clouds.\n"
               "Input: --run ROOT (a finished plenosr run with --float-depth) or --image IMG --depth DEPTH.\n"
               "Disparities are in the depth map's unit (full-grid columns per view step).",
               program};
  app.add_option("--image", c.image, "colour image (8/16-bit PNG, PPM, TIFF or float PFM/TIFF, 0..255)")->type_name("IMG");
  app.add_option("--depth", c.depth, "its disparity map (float PFM or TIFF, same size)")->type_name("DEPTH");
  app.add_option("--run", c.run, "output root of a finished run: its final image and float depth map")->type_name("ROOT");
  app.add_option("--result", mode, "with --run: which mode's result (any takes quality where both are)")
      ->capture_default_str();
  app.add_option("-o,--output", c.output, "output file; a directory for --stack, --circle and --path")->type_name("OUT");
  app.add_option("--view", view, "render the view at grid position ROW COL (0..8, 4 4 the centre; fractions allowed)")
      ->expected(2)->type_name("ROW COL")->allow_extra_args(false);
  app.add_option("--mask", c.mask, "with --view: also write the mask of filled pixels (white) to this file");
  app.add_option("--refocus", c.refocus.focus, "refocus at disparity D")->type_name("D");
  app.add_option("--aperture", c.refocus.aperture, "synthetic aperture radius, view steps (--from-views: all 81 views unless given)")
      ->capture_default_str()->type_name("A");
  app.add_flag("--from-views", "with --refocus: shift-and-sum of the exposure's views, at the views' resolution");
  app.add_option("--stack", c.stack.count, "focal stack of N images over the searched disparity range into directory -o")->type_name("N");
  app.add_option("--min-disparity", c.searched.min_disparity, "the run's --min-disparity (stack range, view columns)")->capture_default_str();
  app.add_option("--max-disparity", c.searched.max_disparity, "the run's --max-disparity")->capture_default_str();
  app.add_option("--circle", circle, "parallax animation on a circle of radius R view steps into directory -o")->type_name("R");
  app.add_option("--path", path, "parallax animation along viewpoints ROW,COL ROW,COL ... into directory -o")->type_name("ROW,COL ...");
  app.add_option("--frames", c.animation.frames, "frames of the animation")->capture_default_str();
  app.add_option("--fps", c.animation.fps, "frames per second of the video")->capture_default_str();
  app.add_option("--video-width", c.animation.video_width, "largest width of the video in pixels (0: the frames' own)")->capture_default_str();
  app.add_option("--epi-row", c.epi_line, "horizontal epipolar images through this row of the image")->type_name("Y");
  app.add_option("--epi-col", c.epi_line, "vertical epipolar images through this column")->type_name("X");
  app.add_option("--row-height", c.epi.row_height, "EPI: pixels per viewpoint")->capture_default_str();
  std::string ply;
  app.add_option("--ply", ply, "coloured point cloud of every pixel into this PLY file")->type_name("OUT.ply");
  app.add_flag("--ascii", c.cloud.ascii, "PLY as text instead of binary little-endian");
  app.add_option("--baseline", c.cloud.baseline, "metric cloud: baseline between neighbouring views, metres");
  app.add_option("--focal", c.cloud.focal, "metric cloud: focal length, full-grid pixels");
  app.add_option("--focus-distance", c.cloud.focus_distance, "metric cloud: distance in focus (disparity 0), metres; default infinity");
  app.add_option("--rgb", c.rgb, "exposure's colour image for the views (default: raw/ beside the run root, else ./raw/)");
  app.add_option("--raw", c.raw, "exposure's raw mosaic for the views");
  app.add_option("--geometry", c.geometry, "lenslet grid of the camera unit (JSON geometry file)");
  app.add_option("--surface-tolerance", c.warp.surface_tolerance, "new views: disparities this close form one surface")->capture_default_str();
  // The flag's callback turns hole filling off; without the flag, the WarpParams default stands.
  app.add_flag("--no-fill", [&](int64_t) { c.warp.fill_holes = false; }, "new views: leave disoccluded pixels black");
  std::vector<int> crop;
  app.add_option("--crop", crop, "keep the region X Y W H (columns, rows, width, height) of every image written")
      ->expected(4)->type_name("X Y W H")->allow_extra_args(false);
  app.add_option("--scale", c.picture.scale, "scale of every image written (below 1: smaller, for previews)")
      ->capture_default_str();
  app.add_option("--threads", c.threads, "threads (0: every core); results are the same for every count")->capture_default_str();
  app.add_flag("-q,--quiet", c.quiet, "no progress on stderr");
  try {
    app.parse(argc, argv);
    if (mode != "any" && mode != "exact" && mode != "quality")
      throw usage("--result", "expected any, exact or quality, found '" + mode + "'");
    c.mode = mode == "exact" ? ResultMode::exact : mode == "quality" ? ResultMode::quality : ResultMode::any;
    // The combined checks run only after CLI11 has parsed and type-checked every option.
    check_command(c, app, view, path, circle, ply);
    if (!crop.empty()) {
      // The crop is checked here only for being non-negative and non-empty, not against the image
      // size.
      if (crop[0] < 0 || crop[1] < 0 || crop[2] < 1 || crop[3] < 1)
        throw usage("--crop", strformat("expected X Y at least 0 and W H at least 1, found %d %d %d %d", crop[0], crop[1], crop[2], crop[3]));
      c.picture.crop_x = crop[0];
      c.picture.crop_y = crop[1];
      c.picture.crop_width = crop[2];
      c.picture.crop_height = crop[3];
    }
    // Live progress is shown only when stderr is a terminal; when stderr is redirected, progress
    // is written as lines.
    if (c.quiet)
      progress().set_mode(Progress::Mode::silent);
    else
      progress().set_mode(::isatty(STDERR_FILENO) ? Progress::Mode::live : Progress::Mode::lines);
    progress().set_program(program);
    // run_render's return value is the process exit status.
    return run_render(c);
  } catch (const CLI::CallForHelp& e) {
    // app.exit prints the help text and returns CLI11's exit code for it.
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    // remaining() holds the arguments CLI11 could not place; the first one is named.
    std::cerr << program << ": " << (app.remaining().empty() ? std::string("argument") : app.remaining().front())
              << ": expected an option of " << program << " (see --help), found an unknown argument" << std::endl;
    return exit_usage;
  } catch (const CLI::ParseError& e) {
    std::cerr << program << ": " << parse_error_text(e) << std::endl;
    return exit_usage;
  } catch (const RunError& e) {
    // The progress display is abandoned before the error is printed.
    progress().abandon();
    std::string text = e.what();
    for (char& ch : text)
      if (ch == '\n') ch = ' ';
    std::cerr << program << ": " << text << std::endl;
    // A RunError carries its own exit status.
    return e.status();
  } catch (const std::bad_alloc&) {
    std::cerr << program << ": out of memory" << std::endl;
    return exit_internal;
  } catch (const cv::Exception& e) {
    // e.err is the library's message alone, without the source location that what() adds.
    std::cerr << program << ": internal error in the image library: " << e.err << std::endl;
    return exit_internal;
  } catch (const std::exception& e) {
    std::cerr << program << ": internal error: " << e.what() << std::endl;
    return exit_internal;
  }
}
