// Quality-mode driver: the order of stages, progress, console lines, log and result files.
#include "quality_driver.h"

#include <malloc.h>

#include <iostream>
#include <sstream>

#include "imageio.h"
#include "output_paths.h"
#include "progress.h"
#include "quality_depth.h"
#include "quality_model.h"
#include "quality_schedule.h"
#include "quality_solver.h"
#include "rawDepthEstimation.h"
#include "signals.h"
#include "textformat.h"
#include "timings.h"


namespace {

void write_depth(const Output* out, const std::string& relative, const cv::Mat& depth,
                 const RunOptions& o, const Geometry& g) {
  if (out == nullptr) return;
  ScopedTiming timing("write depth");
  write_depth_files(*out, relative, depth, o.depth.min_disparity, o.depth.max_disparity, g);
}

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

// The energy log of outer iteration it, in the exact mode's format.
std::string log_lines(int it, const QualityEnergy& e) {
  std::ostringstream log;
  if (it == 0) log << "--------- norm error ------------\n";
  log << "ite\t" << it << "\n";
  log << 0 << "\t" << e.data << "\t\t" << "E_SR" << "\t" << e.total() << "\t" << "Regular"
      << "\t\t" << e.regulariser << "\n";
  return log.str();
}

}  // namespace

void run_quality(cv::Mat& estimate, const cv::Mat* views, const cv::Mat* masks, cv::Mat& depth,
                 const RunOptions& o, const Geometry& g, const Output* out) {
  const QualityParams& p = o.quality;
  // The solver and the sweeps make and drop images of tens of megabytes many times over.
  // Kept in the heap instead of handed back to the system, they are not faulted in, page by
  // page, again and again.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string dir = paths::quality_dir();
  if (out != nullptr) out->write_image_behind(dir + "bicubic.ppm", estimate);

  // The first depth map: the whole range around zero.
  SubpixelModel model(g, views, masks);
  depth = cv::Mat::zeros(g.high_y, g.high_x, CV_32F);
  const float s = g.xscale_f();
  const std::vector<double> ladder = disparity_ladder(
      static_cast<float>(o.depth.min_disparity) * s, static_cast<float>(o.depth.max_disparity) * s,
      p.disparity_step);
  sweep(model, true, estimate, depth.clone(), ladder, p, sweep_match(0, p), "depth sweep", depth);
  write_depth(out, dir + "depthmapbig.pgm", depth, o, g);

  const std::vector<double> refine = disparity_ladder(-p.refine_range, p.refine_range, p.refine_step);
  double previous = 0;
  int last = planned_last(p);
  for (int it = 0; it <= last; ++it) {
    // Reconstruction against the current depth map.
    std::cout << "iteration : " << it << std::endl;
    model.set_depth(depth);
    const int steps = solve_steps(it, last, p);
    progress().begin("reconstruction", steps);
    progress().detail(strformat("outer %d/%d", it + 1, last + 1));
    QualityEnergy e;
    {
      ScopedTiming timing("quality reconstruction");
      e = solve_quality(model, estimate, solve_params(it, last, p), steps,
                        [](int n) { progress().advance(n); });
    }
    progress().end();
    std::cout << "norm error = " << e.data << std::endl;
    std::cout << "E_SR = " << e.total() << std::endl;
    if (out != nullptr) {
      out->append_text(dir + "normerror.txt", log_lines(it, e));
      ScopedTiming timing("write estimate");
      // Values outside 0..255 are saturated by the 8-bit conversion of the writer.
      out->write_image_behind(dir + strformat("sr%02d.ppm", it), estimate);
    }
    run_summary() = {true, it, 0, e.data, e.total(), e.regulariser};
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
    write_depth(out, dir + strformat("depth/depth%02d.pgm", it), depth, o, g);

    last = last_after(it, last, previous, e.total(), p);
    previous = e.total();
  }
}
