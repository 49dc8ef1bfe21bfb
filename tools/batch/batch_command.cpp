// plenosr-batch: the command line and the actions run, check, collect and unfinished.
#include "batch/batch_command.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "app/cli.h"
#include "batch/batch_options.h"
#include "cli/command_line.h"
#include "core/errors.h"
#include "batch/batch_run.h"
#include "batch/batch_state.h"
#include "batch/resume.h"
#include "batch/root_lock.h"
#include "core/files.h"
#include "provenance/run_record.h"
#include "geometry/geometry_file.h"
#include "core/signals.h"

namespace {

const char* const description =
    "plenosr-batch: runs plenosr over every exposure of a manifest, each in a process of its own.\n"
    "\n"
    "Usage: plenosr-batch MANIFEST -o ROOT [--jobs N] [--only N] [plenosr options...]\n"
    "       plenosr-batch MANIFEST -o ROOT --check | --collect | --unfinished [plenosr options...]\n"
    "\n"
    "MANIFEST is a CSV file with the header name,rgb,raw (optionally geometry) and one exposure\n"
    "per line; relative paths are taken relative to the manifest's directory. Each exposure is\n"
    "written to ROOT/<name>/ exactly as `plenosr -o ROOT/<name>` writes it, with the plenosr\n"
    "options given here (--rgb, --raw and --geometry come from the manifest). A rerun skips the\n"
    "exposures that finished with the same options and runs the others again from the start.\n"
    "\n"
    "Writes ROOT/batch-summary.csv (name,status,exit_status,seconds,message), and the log of\n"
    "each exposure to ROOT/.batch/<name>.log.\n"
    "\n"
    "Exit status: 0 every exposure finished; 1 some did not (the others all ran); 2 bad option;\n"
    "3 bad manifest or geometry file; 4 output root not writable; 5 internal error; 6 another\n"
    "batch is running on the root; 7 (--unfinished) every exposure finished, nothing printed;\n"
    "130 / 143 stopped by SIGINT / SIGTERM.";

// Reads every geometry file the exposures will use, each once, and refuses the manifest at
// the first bad one, counting the other lines that name a bad file.
void check_geometry_files(const Manifest& m, const std::string& option_geometry) {
  if (!option_geometry.empty()) {
    try {
      read_geometry_file(option_geometry);
    } catch (const RunError& e) {
      throw RunError(exit_usage, std::string("--geometry: ") + e.what());
    }
  }
  std::map<std::string, std::string> problem;  // file -> refusal, "" when accepted
  std::string first;
  std::vector<int> more;
  for (const ManifestEntry& e : m.exposures) {
    if (e.geometry.empty()) continue;
    if (!problem.count(e.geometry)) {
      try {
        read_geometry_file(e.geometry);
        problem[e.geometry] = "";
      } catch (const RunError& err) {
        problem[e.geometry] = err.what();
      }
    }
    if (problem[e.geometry].empty()) continue;
    if (first.empty())
      first = display_path(m.path) + ":" + std::to_string(e.line) + ": geometry file " + problem[e.geometry];
    else
      more.push_back(e.line);
  }
  if (first.empty()) return;
  if (!more.empty()) {
    first += " (and " + std::to_string(more.size()) + " more line(s) with a refused geometry file: ";
    for (size_t i = 0; i < more.size() && i < 3; ++i) first += (i ? ", " : "") + std::to_string(more[i]);
    first += more.size() > 3 ? ", ...)" : ")";
  }
  throw RunError(exit_input, first);
}

int usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// ROOT/run.json: how the batch ran (its options and the plenosr options given, the manifest's
// hash, the summary), beside the run.json of every exposure.
void write_batch_record(const BatchOptions& o, const BatchState& state, RunRecord& record, int status) {
  std::vector<std::pair<std::string, std::string>> options = {
      {"--output", o.root}, {"--jobs", std::to_string(o.jobs)}};
  for (const OptionValue& v : option_values(o.plenosr))
    if (std::find(o.plenosr_given.begin(), o.plenosr_given.end(), v.name) != o.plenosr_given.end())
      options.emplace_back(v.name, v.value);
  if (o.threads_given) options.emplace_back("--threads", std::to_string(o.plenosr.threads));
  record.set_options(options);
  record.add_written(state.root() + "/", {state.summary_path()});
  record.finish(status, o.threads_given ? o.plenosr.threads : usable_cores());
  try {
    write_file_atomic(state.root() + "/" + run_record_name, record.bytes());
  } catch (const RunError& e) {
    std::cerr << "plenosr-batch: " << e.what() << std::endl;
  }
}


}  // namespace

BatchOptions parse_batch_arguments(const std::vector<std::string>& args) {
  BatchOptions o;
  BatchFlags flags;
  // Options of the batch itself, or that it gives every exposure in its own way.
  const std::set<std::string> own = {"--rgb", "--raw", "--output", "--threads", "--no-wait"};
  CommandLine cli("plenosr-batch", description);
  cli.positional("MANIFEST", o.manifest, "the manifest (CSV: name,rgb,raw[,geometry])");
  cli.add(flags, batch_option_table());
  // Every plenosr option but those the manifest and the root give.
  add_run_options(cli, o.plenosr, {"--rgb", "--raw", "--output"});
  cli.parse(args);
  check_mode_options(cli, o.plenosr);
  using Action = BatchOptions::Action;
  o.action = flags.check ? Action::check : flags.collect ? Action::collect : flags.unfinished ? Action::unfinished
                                                                                              : Action::run;
  o.root = flags.root;
  o.jobs = flags.jobs;
  o.only = flags.only;
  o.threads_given = cli.given("--threads");
  for (const OptionValue& v : option_values(o.plenosr))
    if (!own.count(v.name) && cli.given(v.name)) o.plenosr_given.push_back(v.name);
  return o;
}

void check_plenosr_options(const BatchOptions& o, const Manifest& m) {
  if (m.has_geometry && !o.plenosr.geometry_path.empty())
    throw RunError(exit_usage, "--geometry: " + display_path(m.path) +
                                   " has a geometry column; give the file there, not also as an option");
}

int threads_per_exposure(int cores, int jobs) { return std::max(1, cores / std::max(1, jobs)); }

std::vector<std::string> exposure_arguments(const BatchOptions& o, const ManifestEntry& e, const std::string& plenosr,
                                            const std::string& output_dir, int threads) {
  std::vector<std::string> argv = {plenosr};
  std::vector<std::string> given = o.plenosr_given;
  given.erase(std::remove(given.begin(), given.end(), "--geometry"), given.end());
  const std::vector<std::string> options = option_arguments(o.plenosr, given);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--threads", std::to_string(o.threads_given ? o.plenosr.threads : threads)});
  argv.insert(argv.end(), {"--rgb", e.rgb, "--raw", e.raw});
  const std::string geometry = e.geometry.empty() ? o.plenosr.geometry_path : e.geometry;
  if (!geometry.empty()) argv.insert(argv.end(), {"--geometry", geometry});
  argv.insert(argv.end(), {"-o", output_dir, "--no-wait"});
  return argv;
}

std::string number_ranges(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

int batch_main(const std::vector<std::string>& args, const std::string& plenosr) {
  using Action = BatchOptions::Action;
  return run_program("plenosr-batch", [&]() -> int {
    const BatchOptions o = parse_batch_arguments(args);
    const Manifest m = read_manifest(o.manifest);
    int count = static_cast<int>(m.exposures.size());
    if (o.only > count)
      throw RunError(exit_usage, "--only: expected an exposure number from 1 to " + std::to_string(count) +
                                     " (the lines of " + display_path(o.manifest) + "), found '" +
                                     std::to_string(o.only) + "'");
    check_plenosr_options(o, m);
    check_geometry_files(m, o.plenosr.geometry_path);
    RunRecord record("plenosr-batch");
    record.add_input("manifest", o.manifest);
    const BatchState state(o.root);
    const std::string options = output_options_text(o.plenosr);

    std::vector<ManifestEntry> selected = m.exposures;
    if (o.only > 0) selected = {m.exposures[o.only - 1]};
    std::vector<BatchJob> jobs;
    std::vector<int> unfinished;
    int skipped = 0;
    for (const ManifestEntry& e : selected) {
      const std::string geometry = e.geometry.empty() ? o.plenosr.geometry_path : e.geometry;
      BatchJob job{e.name, exposure_arguments(o, e, plenosr, state.output_dir(e.name), 1),
                   [state, e, geometry, options] { return finished_marker(state, e, geometry, options); }};
      if (exposure_finished(state, e, geometry, options)) {
        ++skipped;
        continue;
      }
      unfinished.push_back(e.number);
      jobs.push_back(job);
    }

    // Cores are shared among the exposures that actually run at once.
    const int lanes = std::max(1, std::min(o.jobs, static_cast<int>(jobs.size())));
    const int threads = threads_per_exposure(usable_cores(), lanes);
    for (BatchJob& job : jobs)
      if (!o.threads_given) *(std::find(job.argv.begin(), job.argv.end(), "--threads") + 1) = std::to_string(threads);

    if (o.action == Action::check) {
      std::cout << "plenosr-batch: " << display_path(o.manifest) << ": " << count
                << " exposure(s); the options and geometry files are accepted\n";
      return exit_ok;
    }
    if (o.action == Action::unfinished) {
      if (unfinished.empty()) return exit_all_finished;
      std::cout << number_ranges(unfinished) << "\n";
      return exit_ok;
    }
    int finished = 0;
    if (o.action == Action::collect) {
      state.make_dirs();
      const RootLock lock(state, false);
      for (const SummaryRow& r : state.write_summary(m)) finished += r.status == status_finished;
      std::cerr << "plenosr-batch: " << finished << " of " << count << " exposure(s) finished; summary in "
                << display_path(state.summary_path()) << std::endl;
      return finished == count ? exit_ok : exit_some_failed;
    }
    if (!jobs.empty() && ::access(plenosr.c_str(), X_OK) != 0)
      throw RunError(exit_internal, display_path(plenosr) + ": cannot run: " + std::strerror(errno) +
                                        " (plenosr-batch runs the plenosr installed beside it)");
    // Refuse a directory the batch did not make before anything runs or is cleared.
    for (const BatchJob& job : jobs) state.check_owned(job.name);
    state.make_dirs();
    const RootLock lock(state, o.only == 0, o.only > 0 ? selected.front().name : std::string());
    for (const ManifestEntry& e : selected)
      if (std::find(unfinished.begin(), unfinished.end(), e.number) == unfinished.end() &&
          state.read_row(e.name).status != status_finished)
        state.write_row(SummaryRow{e.name, status_finished, 0, 0, ""});  // marker written, line lost
    std::cerr << "plenosr-batch: " << selected.size() << " exposure(s): " << skipped
              << " finished before (kept), " << jobs.size() << " to run, " << lanes << " at once with " << (o.threads_given ? o.plenosr.threads : threads)
              << " thread(s) each" << std::endl;
    auto rewrite_summary = [&] {
      if (o.only > 0) return;
      try {
        state.write_summary(m);
      } catch (const RunError& e) {
        std::cerr << "plenosr-batch: " << e.what() << std::endl;
      }
    };
    const BatchOutcome outcome = run_jobs(jobs, o.jobs, state, skipped, rewrite_summary);
    if (o.only == 0) {
      for (const SummaryRow& r : state.write_summary(m)) finished += r.status == status_finished;
      std::cerr << "plenosr-batch: " << finished << " of " << count << " exposure(s) finished; summary in "
                << display_path(state.summary_path()) << std::endl;
    } else {
      finished = skipped + outcome.finished;
      count = static_cast<int>(selected.size());
    }
    const int status = outcome.signal ? signal_exit_status(outcome.signal)
                                      : finished == count ? exit_ok : exit_some_failed;
    if (o.only == 0) write_batch_record(o, state, record, status);
    return status;
  });
}
