// The iteration log (normerror.txt) both reconstructions append to: the lines of one step,
// and their reading back. The log grows across runs; a header line starts each run.
#pragma once

#include <string>
#include <vector>

// One logged step of a reconstruction.
struct LogStep {
  int outer = 0;             // outer iteration
  int inner = 0;             // step within it (0 where an iteration logs once)
  double data_error = 0;     // E
  double energy = 0;         // E_SR, the whole energy
  double regulariser = 0;    // Regular
  bool flat = false;         // the step found no curvature and stopped there
};

// The lines one step appends: the run's header before its first step (outer 0, inner 0),
// "ite\t<outer>" before the first step of each outer iteration, then
// "<inner>\t<E>\t\tE_SR\t<E_SR>\tRegular\t\t<Regular>" (numbers as a stream prints them:
// six significant digits) and "stop\tzero curvature" after a flat step.
std::string log_lines(const LogStep& step);

// The steps of the last run in a log's text, in order. Lines that do not parse are skipped.
std::vector<LogStep> parse_log(const std::string& text);
