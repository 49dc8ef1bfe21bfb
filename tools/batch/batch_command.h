// plenosr-batch's command line: its own options, the plenosr options it passes on to every
// exposure, and what each of its actions does.
#pragma once

#include <string>
#include <vector>

#include "app/run_options.h"
#include "batch/manifest.h"

// Exit status of a batch that ran every exposure it could but not all of them finished
// (the others are those of plenosr: 2 bad option, 3 bad manifest, 4 root not writable,
// 5 internal, 130 / 143 stopped by SIGINT / SIGTERM).
inline constexpr int exit_some_failed = 1;
// Exit status of --unfinished when every exposure has finished (nothing is printed).
inline constexpr int exit_all_finished = 7;

struct BatchOptions {
  enum class Action { run, check, collect, unfinished };
  Action action = Action::run;
  std::string manifest;
  std::string root;
  int jobs = 1;                              // exposures at once
  int only = 0;                              // run just this exposure (1-based), 0 = all
  RunOptions plenosr;                        // the plenosr options every exposure gets
  std::vector<std::string> plenosr_given;    // their long names as given, in help order
  bool threads_given = false;                // an explicit --threads wins over the share
};

// Parses the arguments (without the program name): the batch's own options and plenosr's,
// in any order. Prints help or version and throws CommandLineDone{0}; throws
// RunError(exit_usage) naming the option.
BatchOptions parse_batch_arguments(const std::vector<std::string>& args);

// Checks the options passed on against the manifest (a geometry column and --geometry
// exclude each other). Throws RunError(exit_usage) naming the option.
void check_plenosr_options(const BatchOptions& o, const Manifest& m);

// Worker threads for each of `jobs` exposures at once on `cores` cores (at least 1).
int threads_per_exposure(int cores, int jobs);

// The arguments of one exposure's run (argv[0] = plenosr): the options given, each in one
// form, the thread count, its inputs and geometry, its output directory.
std::vector<std::string> exposure_arguments(const BatchOptions& o, const ManifestEntry& e, const std::string& plenosr,
                                            const std::string& output_dir, int threads);

// Exposure numbers as ranges for a job array's --array option, e.g. "2,5-7".
std::string number_ranges(const std::vector<int>& numbers);

// The whole program: returns its exit status; prints errors as one line on stderr.
int batch_main(const std::vector<std::string>& args, const std::string& plenosr);
