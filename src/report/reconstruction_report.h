// What a reconstruction shows and writes besides its result in memory, for both modes: the
// console lines, the iteration log, the result and depth images of each outer iteration and
// the run summary. A mode computes; this object reports.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "depth/depth_params.h"
#include "geometry/geometry.h"
#include "io/iteration_log.h"

class Output;

class ReconstructionReport {
 public:
  // `out` receives the log and images (nullptr: none) below its result directory
  // `result_dir` (relative to the output root, ending in '/'); depth pictures are scaled
  // over the search range `range`.
  ReconstructionReport(const Output* out, std::string result_dir, const Geometry& g,
                       const DepthParams& range);

  bool writes() const { return out_ != nullptr; }
  const std::string& result_dir() const { return dir_; }

  // Console lines, one each: "iteration : <it>", "<k>", "norm error = <E>", "<name> = <v>".
  void outer_begins(int it) const;
  void inner_begins(int k) const;
  void data_error(double E) const;
  void value(const char* name, double v) const;

  // Appends the step's lines to the log and makes it the run summary's last step.
  void step_logged(const LogStep& step) const;

  // srNN.ppm of outer iteration `it` (written behind; values outside 0..255 saturate).
  void result(int it, const cv::Mat& estimate) const;
  // depth/depthNN.pgm of outer iteration `it`, with its float forms when asked for.
  void depth_estimated(int it, const cv::Mat& depth) const;
  // Any image or depth map by its name relative to the output root.
  void image(const std::string& relative, const cv::Mat& image) const;
  void depth(const std::string& relative, const cv::Mat& depth) const;

 private:
  const Output* out_;
  std::string dir_;
  Geometry g_;
  DepthParams range_;
};
