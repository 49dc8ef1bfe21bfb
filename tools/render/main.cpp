// plenosr-render: light-field outputs of a reconstruction (refocused images and focal
// stacks, new viewpoints and parallax animations, epipolar images, point clouds) from a
// finished run's output root or from an image and its disparity map.
#include <unistd.h>

#include <sstream>
#include <vector>

#include "cli/command_line.h"
#include "core/errors.h"
#include "core/progress.h"
#include "core/signals.h"
#include "core/textformat.h"
#include "render_command.h"

namespace {

const char* program = "plenosr-render";

RunError usage(const std::string& option, const std::string& problem) {
  return RunError(exit_usage, option + ": " + problem);
}

// The numbers of a text of `count` numbers apart by spaces or `separator`, or a refusal.
std::vector<double> numbers_of(const std::string& option, const std::string& text, size_t count, char separator,
                               const std::string& expected) {
  std::string spaced = text;
  for (char& ch : spaced)
    if (ch == separator) ch = ' ';
  std::istringstream in(spaced);
  std::vector<double> v;
  for (std::string word; in >> word;) {
    double x = 0;
    if (!param_text::read_number(word, x)) param_text::refuse(option, expected, text);
    v.push_back(x);
  }
  if (v.size() != count) param_text::refuse(option, expected, text);
  return v;
}

void check_grid_position(const std::string& option, double row, double col, const std::string& text) {
  if (!(row >= 0 && row <= view_grid - 1 && col >= 0 && col <= view_grid - 1))
    param_text::refuse(option, "rows and columns of the grid of views, 0 to 8", text);
}

// The checks across options: one action, its inputs and outputs, the positions given as text.
void check_command(RenderCommand& c, const CommandLine& cli) {
  auto given = [&](const char* name) { return cli.given(name); };
  std::vector<std::string> actions;
  const std::pair<const char*, RenderAction> kinds[] = {
      {"--view", RenderAction::view},        {"--refocus", RenderAction::refocus},
      {"--stack", RenderAction::stack},      {"--circle", RenderAction::animation},
      {"--path", RenderAction::animation},   {"--epi-row", RenderAction::epi},
      {"--epi-col", RenderAction::epi},      {"--ply", RenderAction::cloud}};
  for (const auto& [name, action] : kinds)
    if (given(name)) actions.push_back(name), c.action = action;
  if (actions.empty())
    throw usage(program, "expected one of --view, --refocus, --stack, --circle, --path, --epi-row, --epi-col or "
                         "--ply, found none (see --help)");
  if (actions.size() > 1) throw usage(actions[1], "expected one output per run, found " + actions[0] + " as well");
  if (c.from_views) {
    if (c.action != RenderAction::refocus) throw usage("--from-views", "expected together with --refocus");
    c.action = RenderAction::from_views;
  }
  if (c.action != RenderAction::from_views) {
    if (c.run.empty() && (c.image.empty() || c.depth.empty()))
      throw usage(c.image.empty() ? "--image" : "--depth", "expected --image and --depth, or --run ROOT");
    if (!c.run.empty() && (!c.image.empty() || !c.depth.empty()))
      throw usage("--run", "expected either --run or --image and --depth, found both");
  }
  if (c.action == RenderAction::cloud) {
    if (given("--output")) throw usage("-o", "expected no -o with --ply (it names its own file)");
    c.output = c.ply;
  } else if (c.output.empty()) {
    throw usage("-o", "expected the output file (a directory for --stack, --circle and --path), found none");
  }
  if (!c.mask.empty() && c.action != RenderAction::view) throw usage("--mask", "expected together with --view");
  if (c.action == RenderAction::view) {
    const std::vector<double> v = numbers_of("--view", c.view_text, 2, ' ', "a row and a column of the grid of views, 0 to 8");
    check_grid_position("--view", v[0], v[1], c.view_text);
    c.view = {v[0], v[1]};
  }
  c.aperture_given = given("--aperture");
  if (c.searched.min_disparity > c.searched.max_disparity)
    throw usage("--min-disparity", "expected at most --max-disparity (" + std::to_string(c.searched.max_disparity) +
                                       "), found " + std::to_string(c.searched.min_disparity));
  if (given("--path")) {
    std::istringstream in(c.path_text);
    for (std::string point; in >> point;) {
      const std::vector<double> p = numbers_of("--path", point, 2, ',', "viewpoints ROW,COL (for example 4,0)");
      check_grid_position("--path", p[0], p[1], point);
      c.path.push_back({p[0], p[1]});
    }
  }
  if (c.action == RenderAction::epi) c.epi_kind = given("--epi-row") ? EpiLine::row : EpiLine::column;
  if (given("--crop")) {
    const std::vector<double> v = numbers_of("--crop", c.crop_text, 4, ' ', "X Y at least 0 and W H at least 1");
    for (int i = 0; i < 4; ++i)
      if (v[i] != static_cast<int>(v[i]) || v[i] < (i < 2 ? 0 : 1))
        param_text::refuse("--crop", "X Y at least 0 and W H at least 1, whole numbers", c.crop_text);
    c.picture.crop_x = static_cast<int>(v[0]);
    c.picture.crop_y = static_cast<int>(v[1]);
    c.picture.crop_width = static_cast<int>(v[2]);
    c.picture.crop_height = static_cast<int>(v[3]);
  }
}

int render_main(int argc, char** argv) {
  install_signal_handlers();
  RenderCommand c;
  CommandLine cli(program,
                  "plenosr-render: light-field outputs of a reconstruction: refocused images and focal stacks,\n"
                  "new viewpoints and parallax animations, epipolar images and point clouds.\n"
                  "Input: --run ROOT (a finished plenosr run with --float-depth) or --image IMG --depth DEPTH.\n"
                  "Disparities are in the depth map's unit (full-grid columns per view step).\n"
                  "\n"
                  "Exit status: 0 done; 2 bad option; 3 bad input file; 4 output not writable; 5 internal\n"
                  "error; 130 / 143 stopped by SIGINT / SIGTERM.");
  cli.add(c, render_command_table());
  cli.add(c.refocus, refocus_param_table());
  cli.add(c.stack, stack_param_table());
  cli.add(c.searched, depth_param_table(), {"--window"});
  cli.add(c.animation, animation_param_table());
  cli.add(c.epi, epi_param_table());
  cli.add(c.cloud, cloud_param_table());
  cli.add(c.warp, warp_param_table());
  cli.add(c.picture, picture_param_table());
  cli.parse(argc, argv);
  check_command(c, cli);
  if (c.quiet)
    progress().set_mode(Progress::Mode::silent);
  else
    progress().set_mode(::isatty(STDERR_FILENO) ? Progress::Mode::live : Progress::Mode::lines);
  progress().set_program(program);
  return run_render(c);
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(program, [&] { return render_main(argc, argv); });
}
