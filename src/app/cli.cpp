// plenosr's command line: the run's own table and the stages' tables bound to one parser.
#include "app/cli.h"

#include <algorithm>

#include "cli/command_line.h"
#include "core/errors.h"

namespace {

// Text passed as the description to the CommandLine that parse_command_line builds.
const char* const description =
    "plenosr: raw-domain super-resolution and depth for one plenoptic (lenslet) exposure.\n"
    "\n"
    "Reads two 8-bit TIFF files of the same size (7728 x 5368 for the calibrated camera):\n"
    "the demosaiced colour image (--rgb, 3 channels) and the raw colour mosaic (--raw,\n"
    "1 channel). Cuts 81 sub-aperture views, estimates a disparity map by a plane sweep and\n"
    "reconstructs a 2450 x 1634 colour image, re-estimating depth after every outer\n"
    "iteration unless --no-joint is given.\n"
    "\n"
    "Writes below DIR (--output, created if missing): bicubic.ppm, bigSR/view081/\n"
    "depthmapbig.pgm and the diagnostic images blur, motion10/60, error10/60 (.ppm), and\n"
    "bigSR/view081/L1/<mu>/[joint/] with normerror.txt (appended), srNN.ppm and\n"
    "depth/depthNN.pgm; view/viewNNN.ppm with --export-views. Every image is written whole\n"
    "or not at all. The run's own lines go to standard output; progress, the summary and\n"
    "errors go to standard error.\n"
    "\n"
    "Exit status: 0 done; 2 bad option; 3 bad input file; 4 output not writable (or disk\n"
    "full); 5 internal error; 130 stopped by SIGINT; 143 stopped by SIGTERM.";

// Calls f(row) for every row of every table of a run, with the struct it belongs to.
template <class F>
void for_each_row(RunOptions& o, F&& f) {
  // The tables come in the same order as in add_run_options, so option_values lists options in
  // help order; f gets each row together with the struct that its table's fields live in.
  for (const auto& row : run_option_table().rows) f(row, o);
  for (const auto& row : depth_param_table().rows) f(row, o.depth);
  for (const auto& row : sr_param_table().rows) f(row, o.sr);
  for (const auto& row : quality_param_table().rows) f(row, o.quality);
}

}  // namespace

// skip is handed to each of the four tables, so a named option is left out whichever table holds
// it.
void add_run_options(CommandLine& cli, RunOptions& o, const std::set<std::string>& skip) {
  cli.add(o, run_option_table(), skip);
  cli.add(o.depth, depth_param_table(), skip);
  cli.add(o.sr, sr_param_table(), skip);
  cli.add(o.quality, quality_param_table(), skip);
}

// Only options that cli reports as given are refused, so defaults never trip this. Exact mode
// refuses any quality option and returns; otherwise any option of the exact-mode table is refused,
// and --window is checked by name with its own hint towards --q-window.
void check_mode_options(const CommandLine& cli, const RunOptions& o) {
  if (o.mode == RunMode::exact) {
    for (const auto& row : quality_param_table().rows)
      if (cli.given(row.long_name()))
        throw RunError(exit_usage, row.long_name() + ": applies to --mode quality only, found with --mode exact");
    return;
  }
  for (const auto& row : sr_param_table().rows)
    if (cli.given(row.long_name()))
      throw RunError(exit_usage, row.long_name() + ": applies to --mode exact only, found with --mode quality (see --q-* in --help)");
  if (cli.given("--window"))
    throw RunError(exit_usage, "--window: applies to --mode exact only, found with --mode quality (see --q-window)");
}

// The order matters: the fields of o are bound first, parse then writes into o through those
// bindings, and the mode check runs last because it needs both o.mode and the record of which
// options were given.
RunOptions parse_command_line(int argc, const char* const* argv) {
  RunOptions o;
  CommandLine cli("plenosr", description);
  add_run_options(cli, o);
  cli.parse(argc, argv);
  check_mode_options(cli, o);
  return o;
}

std::vector<OptionValue> option_values(const RunOptions& o) {
  std::vector<OptionValue> values;
  // A copy is taken because for_each_row wants a non-const RunOptions; the lambda only reads from
  // it.
  RunOptions copy = o;
  for_each_row(copy, [&](const auto& row, const auto& target) {
    values.push_back({row.long_name(), row.value_text(target), row.affects_output, row.is_flag()});
  });
  return values;
}

// The result follows help order, not the order of names. A name that matches no option is ignored,
// and a flag set to "false" adds nothing. For example, names {"--mu"} with mu 3.0 gives {"--mu",
// "3.0"}.
std::vector<std::string> option_arguments(const RunOptions& o, const std::vector<std::string>& names) {
  std::vector<std::string> args;
  for (const OptionValue& v : option_values(o)) {
    if (std::find(names.begin(), names.end(), v.name) == names.end()) continue;
    if (!v.flag) {
      args.insert(args.end(), {v.name, v.value});
    } else if (v.value == "true") {
      args.push_back(v.name);
    }
  }
  return args;
}
