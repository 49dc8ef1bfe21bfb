// The quality mode's run: a first depth map, then outer iterations of (solve, re-estimate
// depth), as the schedule decides; everything shown or written goes through the report.
#include "quality/quality_driver.h"

#include "core/progress.h"
#include "core/signals.h"
#include "core/textformat.h"
#include "core/timings.h"
#include "io/output_paths.h"
#include "quality/quality_depth.h"
#include "quality/quality_model.h"
#include "quality/quality_schedule.h"
#include "quality/quality_solver.h"
#include "report/reconstruction_report.h"

namespace {

// Sweeps `offsets` around `base` (CV_32F, full grid) into depth, setting the model to base
// first unless it holds that map already.
void sweep(SubpixelModel& model, bool set_base, const cv::Mat& estimate, const cv::Mat& base,
           const std::vector<double>& offsets, const QualityParams& p, SweepMatch match,
           const char* stage, cv::Mat& depth) {
  ScopedTiming timing("quality depth sweep");
  if (set_base) model.set_depth(base);
  progress().begin(stage, static_cast<int>(offsets.size()));
  sweep_depth(model, estimate, base, offsets, p, match, depth, [](int n) { progress().advance(n); });
  progress().end();
}

// One solve of `steps` conjugate-gradient steps against the model's depth map.
QualityEnergy solve(const SubpixelModel& model, cv::Mat& estimate, const QualityParams& p,
                    int steps, int it, int last) {
  ScopedTiming timing("quality reconstruction");
  progress().begin("reconstruction", steps);
  progress().detail(strformat("outer %d/%d", it + 1, last + 1));
  const QualityEnergy e = solve_quality(model, estimate, p, steps, [](int n) { progress().advance(n); });
  progress().end();
  return e;
}

}  // namespace

void run_quality(cv::Mat& estimate, const cv::Mat* views, const cv::Mat* masks, cv::Mat& depth,
                 const QualityParams& p, const DepthParams& range, const Geometry& g,
                 const Output* out) {
  const std::string dir = paths::quality_dir();
  const ReconstructionReport report(out, dir, g, range);
  report.image(dir + paths::bicubic(), estimate);

  // The first depth map: the whole searched range around zero.
  SubpixelModel model(g, views, masks);
  depth = cv::Mat::zeros(g.high_y, g.high_x, CV_32F);
  const std::vector<double> ladder =
      disparity_ladder(g.full_grid_disparity(range.min_disparity),
                       g.full_grid_disparity(range.max_disparity), p.disparity_step);
  const std::vector<double> refine = disparity_ladder(-p.refine_range, p.refine_range, p.refine_step);
  sweep(model, true, estimate, depth.clone(), ladder, p, sweep_match(0, p), "depth sweep", depth);
  report.depth(dir + paths::depth_map_name, depth);

  double previous = 0;
  int last = planned_last(p);
  for (int it = 0; it <= last; ++it) {
    // Reconstruction against the current depth map.
    report.outer_begins(it);
    model.set_depth(depth);
    const QualityEnergy e = solve(model, estimate, solve_params(it, last, p), solve_steps(it, last, p), it, last);
    report.data_error(e.data);
    report.value("E_SR", e.total());
    report.step_logged({it, 0, e.data, e.total(), e.regulariser, false});
    report.result(it, estimate);
    check_interrupted();

    // Depth re-estimated against the new estimate: the whole range again, or steps around
    // the previous map, which the model holds already.
    if (full_range_sweep(it, p))
      sweep(model, true, estimate, cv::Mat::zeros(g.high_y, g.high_x, CV_32F), ladder, p,
            sweep_match(it + 1, p), "depth re-estimation", depth);
    else
      sweep(model, false, estimate, depth.clone(), refine, p, sweep_match(it + 1, p),
            "depth re-estimation", depth);
    // Steps around the previous map never leave the searched range.
    depth = cv::max(cv::min(depth, ladder.back()), ladder.front());
    report.depth_estimated(it, depth);

    last = last_after(it, last, previous, e.total(), p);
    previous = e.total();
  }
}
