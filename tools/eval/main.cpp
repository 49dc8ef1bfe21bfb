// plenosr-eval: measures a finished run (bicubic baseline, every outer iteration's image and
// depth map) against a sample's ground truth; prints a table, writes it as CSV, draws plots.
#include <filesystem>
#include <iostream>

#include "cli/command_line.h"
#include "core/errors.h"
#include "eval/report.h"

namespace {

int eval_main(int argc, char** argv) {
  std::string rundir, gtdir;
  EvalOptions o;
  CommandLine cli("plenosr-eval",
      "plenosr-eval: quality of a run against ground truth.\n"
      "RUNDIR is the run's output root (e.g. WORK/result), GTDIR the sample's gt/ directory.\n"
      "Prints PSNR and SSIM of bicubic.ppm and of every srNN.ppm, and the disparity error (RMSE,\n"
      "share off by more than 0.25 and 0.5) of the first depth map (row 'initial') and of every\n"
      "re-estimated one; writes RUNDIR/report/quality.csv, psnr.png, energy.png, depth.png and\n"
      "crops.png. A joint run rewrites its first depth map: --initial names the output root of\n"
      "an --outer 0 run on the same inputs, whose depthmapbig is that first map.");
  cli.footer("A root that holds both an exact and a quality run (bigSR/view081/quality/) also gets a\n"
             "table of both modes side by side: bicubic, first depth map and final result of each.");
  cli.positional("RUNDIR", rundir, "output root of the run");
  cli.positional("GTDIR", gtdir, "ground-truth directory of the sample");
  cli.add(o, eval_option_table());
  cli.parse(argc, argv);

  std::error_code ec;
  if (!std::filesystem::is_directory(rundir, ec))
    throw RunError(exit_input, rundir + ": not a directory (expected a run's output root)");
  if (!o.initial_root.empty() && !std::filesystem::is_directory(o.initial_root, ec))
    throw RunError(exit_input, o.initial_root + ": not a directory (expected the output root of an --outer 0 run)");
  const Truth truth = read_truth(gtdir);
  const RunFiles run = find_run_files(rundir);
  const std::vector<QualityRow> rows = evaluate_run(run, truth, o);
  const std::vector<std::string> written = write_report(run, truth, rows, o);
  for (const std::string& f : written) std::cout << "wrote " << f << "\n";
  std::cout << "\nquality against " << gtdir << " (interior, border " << o.border << " px)\n"
            << format_table(rows) << std::flush;
  const std::string modes = format_mode_table(rows);
  if (!modes.empty()) std::cout << "\nexact and quality mode side by side\n" << modes << std::flush;
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("plenosr-eval", [&] { return eval_main(argc, argv); });
}
