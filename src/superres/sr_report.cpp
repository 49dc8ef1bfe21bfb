// Progress, step lines and diagnostic images of the super-resolution iteration.
#include "superres/sr_report.h"

#include <algorithm>

#include "core/progress.h"
#include "core/textformat.h"
#include "core/timings.h"
#include "io/output_paths.h"
#include "superres/projection.h"

// The report's directory comes from paths::sr_dir(mu, joint), so runs with another mu or joint
// write elsewhere. The iteration counts are kept only to size and label the progress.
IterationReport::IterationReport(const Output* out, const Geometry& g, const DepthParams& depth,
                                 double mu, bool joint, int outer_iterations,
                                 int inner_iterations)
    : report_(out, paths::sr_dir(mu, joint), g, depth), outer_(outer_iterations),
      inner_(inner_iterations) {}

void IterationReport::begin() {
  // One progress unit per inner step: 15 outer by 3 inner gives 45 units, and a negative inner
  // count gives 0 units.
  progress().begin("super-resolution", outer_ * std::max(inner_, 0));
}

void IterationReport::outer_begins(int it) { report_.outer_begins(it); }

void IterationReport::step_begins(int it, int k) {
  // Shown counts are one-based: it = 1, k = 0 with 3 outer and 3 inner reads "outer 2/3, inner
  // 1/3".
  progress().detail(strformat("outer %d/%d, inner %d/%d", it + 1, outer_, k + 1, inner_));
  report_.inner_begins(k);
}

void IterationReport::data_error(double E) { report_.data_error(E); }

void IterationReport::diagnostics(const DiagnosticImages& d) {
  // Nothing is written, so the images are not timed or passed on; the timing covers only the five
  // writes.
  if (!report_.writes()) return;
  ScopedTiming timing("diagnostic images");
  report_.image(paths::diagnostic("blur"), d.blur);
  report_.image(paths::diagnostic("motion10"), d.motion10);
  report_.image(paths::diagnostic("error10"), d.error10);
  report_.image(paths::diagnostic("motion60"), d.motion60);
  report_.image(paths::diagnostic("error60"), d.error60);
}

void IterationReport::step_ends(int it, int k, const StepLength& s) {
  report_.value("alpha", s.alpha);
  report_.value("L_SR", s.L_SR);
  // E_SR appears only at k == inner_ - 1, so an inner iteration that stops earlier prints none.
  if (k == inner_ - 1) report_.value("E_SR", s.E_SR);
  report_.step_logged({it, k, s.E, s.E_SR, s.regular, s.flat});
  // Units done so far: it = 1, k = 2 with inner_ = 3 gives 1 * 3 + 2 + 1 = 6.
  progress().advance(it * inner_ + k + 1);
}

void IterationReport::result(int it, const cv::Mat& estimate) { report_.result(it, estimate); }

void IterationReport::depth_estimated(int it, const cv::Mat& depth) {
  // The depth estimation reported as a stage of its own; resume this one.
  progress().begin("super-resolution", outer_ * std::max(inner_, 0), (it + 1) * inner_);
  report_.depth_estimated(it, depth);
}

void IterationReport::end() { progress().end(); }
