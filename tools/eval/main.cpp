// plenosr-eval: measures a finished run (bicubic baseline, every outer iteration's image and
// depth map) against a sample's ground truth; prints a table, writes it as CSV, draws plots.
#include <filesystem>
#include <iostream>

#include "cli/command_line.h"
#include "core/errors.h"
#include "eval/report.h"
#include "io/output_paths.h"
#include "provenance/run_record.h"

namespace {

// Refuses an evaluation that cannot measure what was asked: a result of another size than
// the truth or unreadable, a first depth map asked for with --initial and not there, or no
// result at all.
void require_measured(const std::vector<QualityRow>& rows, const RunFiles& run, const EvalOptions& o,
                      const Truth& truth) {
  // Becomes true once any image or depth map of any row reads as ok; rows that are only missing
  // leave it false.
  bool any = false;
  // Cols come first, e.g. "1024 x 768", to match the truth's size in the error messages.
  const std::string size = std::to_string(truth.colour.cols) + " x " + std::to_string(truth.colour.rows);
  for (const QualityRow& r : rows) {
    // Only the --initial row carries another root in depth_root; every other row is read below
    // RUNDIR, so the path in an error is the file that was actually read.
    const std::string depth_root = r.depth_root.empty() ? run.root : r.depth_root;
    // Image and depth map are checked alike; a row without one keeps FileState::none, which passes
    // both tests but does not count as measured.
    for (const auto& [state, file] : {std::pair{r.image_state, run.root + r.image}, {r.depth_state, depth_root + r.depth}}) {
      if (state == FileState::wrong_size)
        throw input_error(file, "cannot be measured: expected " + size + " like the ground truth, found another size");
      if (state == FileState::unreadable) throw input_error(file, "cannot be measured: not a readable image");
      any = any || state == FileState::ok;
    }
    // Only with --initial is a first depth map that is not ok an error; without it a missing or
    // not-kept map is left to the table.
    if (r.stage == "initial" && !o.initial_root.empty() && r.depth_state != FileState::ok)
      throw input_error(o.initial_root, "expected a first depth map " + paths::depth_map().substr(1) + ", found none");
  }
  // Reached when no row read ok, e.g. an empty RUNDIR with only missing rows.
  if (!any) throw input_error(run.root, "expected a run's results (bicubic.ppm, srNN.ppm, depth maps), found none");
}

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
      "an --outer 0 run on the same inputs, whose depthmapbig is that first map. The run's\n"
      "run.json gives its disparity range unless --min-disparity / --max-disparity are given.\n"
      "\n"
      "Exit status: 0 done; 2 bad option; 3 a run, truth or result that cannot be measured (of\n"
      "another size than the truth, unreadable, no results, --initial without a depth map);\n"
      "4 report not writable (nothing written); 5 internal error.");
  cli.footer("A root that holds both an exact and a quality run (bigSR/view081/quality/) also gets a\n"
             "table of both modes side by side: bicubic, first depth map and final result of each.");
  cli.positional("RUNDIR", rundir, "output root of the run");
  cli.positional("GTDIR", gtdir, "ground-truth directory of the sample");
  cli.add(o, eval_option_table());
  cli.parse(argc, argv);

  // Passing ec keeps is_directory from throwing; any filesystem error counts as not a directory.
  std::error_code ec;
  if (!std::filesystem::is_directory(rundir, ec))
    throw RunError(exit_input, rundir + ": not a directory (expected a run's output root)");
  // Checked before anything is read, so a wrong --initial fails before the truth and the run are
  // loaded.
  if (!o.initial_root.empty() && !std::filesystem::is_directory(o.initial_root, ec))
    throw RunError(exit_input, o.initial_root + ": not a directory (expected the output root of an --outer 0 run)");
  // Throws naming the file when the ground truth is missing, undecodable or of the wrong type.
  const Truth truth = read_truth(gtdir);
  const RunFiles run = find_run_files(rundir);
  // The run's own record says which disparity range its depth pictures span.
  nlohmann::ordered_json run_record;
  // When the record cannot be read, the defaults or the given bounds stay as they are.
  if (read_run_record(run.root + run_record_name, run_record)) {
    const auto& options = run_record["options"];
    // A bound comes from the record only when not given on the command line and stored as a string
    // of a whole number within -1000..1000, e.g. "-8" sets min_disparity to -8; anything else
    // leaves the field unchanged.
    for (auto [name, field] : {std::pair{"--min-disparity", &o.min_disparity}, {"--max-disparity", &o.max_disparity}})
      if (long v = 0; !cli.given(name) && options.contains(name) && options[name].is_string() &&
                      param_text::read_whole(options[name].get<std::string>(), v) && v >= -1000 && v <= 1000)
        *field = static_cast<int>(v);
  }
  // Every row's states and scores are filled here, which require_measured then inspects.
  const std::vector<QualityRow> rows = evaluate_run(run, truth, o);
  require_measured(rows, run, o, truth);
  // The options recorded are the final ones, including bounds taken over from the run's record.
  RunRecord record("plenosr-eval");
  record.set_options(table_values(o, eval_option_table()));
  record.add_input("run record", run.root + run_record_name);
  // write_report writes all its files or none; the returned paths are echoed one per line.
  const std::vector<std::string> written = write_report(run, truth, rows, o, record);
  for (const std::string& f : written) std::cout << "wrote " << f << "\n";
  std::cout << "\nquality against " << gtdir << " (interior, border " << o.border << " px)\n"
            << format_table(rows) << std::flush;
  // Empty unless the rows hold both the exact and the quality mode, so this second table appears
  // only then.
  const std::string modes = format_mode_table(rows);
  if (!modes.empty()) std::cout << "\nexact and quality mode side by side\n" << modes << std::flush;
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("plenosr-eval", [&] { return eval_main(argc, argv); });
}
