// Console lines, log lines and files of a reconstruction.
#include "report/reconstruction_report.h"

#include <iostream>
#include <utility>

#include "core/progress.h"
#include "core/timings.h"
#include "io/depth_files.h"
#include "io/output_paths.h"
#include "io/output_tree.h"

// The Output is held only by pointer, so it must outlive this report; the geometry and range are
// stored as copies.
ReconstructionReport::ReconstructionReport(const Output* out, std::string result_dir,
                                           const Geometry& g, const DepthParams& range)
    : out_(out), dir_(std::move(result_dir)), g_(g), range_(range) {}

void ReconstructionReport::outer_begins(int it) const {
  // std::endl flushes each line, so progress shows while the iteration runs.
  std::cout << "iteration : " << it << std::endl;
}

void ReconstructionReport::inner_begins(int k) const { std::cout << k << std::endl; }

void ReconstructionReport::data_error(double E) const {
  std::cout << "norm error = " << E << std::endl;
}

void ReconstructionReport::value(const char* name, double v) const {
  std::cout << name << " = " << v << std::endl;
}

void ReconstructionReport::step_logged(const LogStep& s) const {
  // The log is written only when there is an output, but the run summary below is updated in
  // either case.
  if (out_ != nullptr) out_->append_text(dir_ + paths::log_name, log_lines(s));
  run_summary() = {true, s.outer, s.inner, s.data_error, s.energy, s.regulariser};
}

void ReconstructionReport::result(int it, const cv::Mat& estimate) const {
  // With no output, nothing is written and no timing is recorded.
  if (out_ == nullptr) return;
  ScopedTiming timing("write estimate");
  out_->write_image_behind(dir_ + paths::result_name(it), estimate);
}

void ReconstructionReport::depth_estimated(int it, const cv::Mat& depth_map) const {
  // Routes through depth(), so its null check and timing apply here too.
  depth(dir_ + paths::depth_name(it), depth_map);
}

void ReconstructionReport::image(const std::string& relative, const cv::Mat& img) const {
  // Here `relative` is taken from the output root, not prefixed with dir_ as in result and
  // depth_estimated.
  if (out_ != nullptr) out_->write_image_behind(relative, img);
}

void ReconstructionReport::depth(const std::string& relative, const cv::Mat& depth_map) const {
  if (out_ == nullptr) return;
  ScopedTiming timing("write depth");
  // The depth pictures are scaled between the search range's minimum and maximum disparity.
  write_depth_files(*out_, relative, depth_map, range_.min_disparity, range_.max_disparity, g_);
}
