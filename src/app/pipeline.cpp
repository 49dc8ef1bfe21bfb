// The pipeline driver: one pass through view extraction, the bicubic first estimate, depth
// estimation and the reconstruction of the chosen mode, with every image that outlives a
// stage owned here.
#include "app/pipeline.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <vector>

#include "app/cli.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/execution.h"
#include "core/hugepages.h"
#include "core/progress.h"
#include "core/signals.h"
#include "core/textformat.h"
#include "core/timings.h"
#include "depth/rawDepthEstimation.h"
#include "geometry/geometry.h"
#include "geometry/geometry_file.h"
#include "io/output_paths.h"
#include "io/output_tree.h"
#include "provenance/run_record.h"
#include "quality/quality_driver.h"
#include "superres/rawSuperResolution.h"
#include "views/first_estimate.h"
#include "views/grid_check.h"
#include "views/viewCreate.h"

namespace {

// Creates the directories this run writes into and checks that each takes new files, before
// any output is written.
void make_output_tree(const Output& out, const RunOptions& o) {
  std::vector<std::string> dirs = {"", paths::view_dir()};
  if (o.mode == RunMode::quality) {
    dirs.push_back(paths::quality_dir());
    dirs.push_back(paths::quality_dir() + paths::depth_subdir);
  } else if (o.sr.outer_iterations > 0) {
    dirs.push_back(paths::sr_dir(o.sr.mu, o.sr.joint));
    if (o.sr.joint) dirs.push_back(paths::sr_dir(o.sr.mu, true) + paths::depth_subdir);
  }
  if (o.export_views) dirs.push_back(paths::view_export_dir());
  for (const std::string& d : dirs) {
    out.make_dirs(d);
    out.check_writable(d);
  }
}

// The end-of-run summary on stderr: where the results are, the final energies, the times.
void print_summary(const Output& out, double wall_seconds, double cpu_seconds) {
  const auto& files = out.written();
  std::cerr << "plenosr: results in " << display_path(out.root()) << " (" << files.size() << " files written";
  if (!files.empty()) std::cerr << "; last " << display_path(files.back());
  std::cerr << ")\n";
  const RunSummary& s = run_summary();
  if (s.have_energy)
    std::cerr << "plenosr: final energies (outer " << s.outer << ", inner " << s.inner
              << "): E = " << s.data_error << ", E_SR = " << s.energy
              << ", regulariser = " << s.regulariser << "\n";
  std::cerr << "plenosr: wall time " << format_duration(wall_seconds) << ", processor time "
            << format_duration(cpu_seconds) << std::endl;
}

// The exact mode after the bicubic estimate: bicubic.ppm, the first depth map, then the split
// Bregman reconstruction; every byte as it has always been.
void run_exact(cv::Mat& estimate, const cv::Mat* views, const cv::Mat* masks, cv::Mat& depth,
               const RunOptions& o, const Geometry& g, const Output& out) {
  out.write_image(paths::bicubic(), estimate);
  check_interrupted();
  depth = cv::Mat::zeros(estimate.rows, estimate.cols, CV_32F);
  {
    auto de = std::make_unique<rawDepthEstimation>(o.depth.min_disparity, o.depth.max_disparity,
                                                   o.depth.window_size, g, &out);
    de->estimate_rawdepth(estimate, views, masks, depth);
  }
  progress().end();
  check_interrupted();
  {
    auto sr = std::make_unique<rawSuperResolution>(o.sr.outer_iterations, o.sr.inner_iterations,
                                                   o.sr.mu, o.sr.lambda, g, &out, o.depth);
    sr->raw_super_resolution(estimate, views, masks, depth, o.sr.joint, o.sr.use_yuv);
  }
  progress().end();
}

// Refuses a grid whose micro-images plainly sit elsewhere in the raw mosaic: another unit's.
void check_grid(const cv::Mat& raw, const RunOptions& o, const Geometry& g) {
  const GridFit fit = check_grid_fit(raw, g);
  if (!fit.plainly_wrong()) return;
  throw input_error(o.raw_path, strformat("the micro-images do not sit where the lenslet grid puts them (in %d of %d "
                                          "regions the grid moved by %d, %d px fits better): %s; calibrate this unit "
                                          "with plenosr-calibrate and give --geometry, or --no-grid-check to run anyway",
                                          fit.misplaced, fit.judged, fit.move.x, fit.move.y,
                                          o.geometry_path.empty() ? "the built-in grid is another unit's"
                                                                  : ("the grid of " + o.geometry_path + " is another unit's").c_str()));
}

// Everything from reading the inputs to the summary; tree_ready is set once the output
// tree exists (from then on a failure still leaves a record).
void run_stages(const RunOptions& o, const Geometry& g, Output& out, RunRecord& record, bool& tree_ready,
                std::clock_t start, std::chrono::steady_clock::time_point wall_start) {
  std::vector<cv::Mat> views(view_count);
  cv::Mat estimate(g.high_y, g.high_x, CV_32FC3);
  cv::Mat center;
  std::vector<cv::Mat> masks(view_count);
  out.set_png(o.png);
  out.set_float_depth(o.float_depth);
  {
    // Reading validates both inputs; nothing is written before they pass.
    ScopedTiming timing("read and cut views");
    progress().begin("reading the exposure");
    auto vc = std::make_unique<viewCreate>(o.rgb_path.c_str(), o.raw_path.c_str(), g);
    if (o.grid_check) check_grid(vc->raw(), o, g);
    record.add_input("rgb", o.rgb_path);
    record.add_input("raw", o.raw_path);
    make_output_tree(out, o);
    tree_ready = true;
    progress().begin("cutting the views");
    vc->create_mask(views.data(), masks.data(), center);
    if (o.export_views) vc->save_subaperture(views.data(), out);
    progress().end();
  }

  check_interrupted();
  bicubic_estimate(center, g, estimate);
  cv::Mat depth;
  if (o.mode == RunMode::quality) {
    keep_freed_memory();
    run_quality(estimate, views.data(), masks.data(), depth, o.quality, o.depth, g, &out);
  } else {
    run_exact(estimate, views.data(), masks.data(), depth, o, g, out);
  }
  check_interrupted();
  views.clear();
  masks.clear();
  out.flush();  // the last diagnostic images

  print_timings();
  std::cout << "finish" << std::endl;
  const std::clock_t stop = std::clock();
  const double cpu_seconds = static_cast<double>(stop - start) / 1000000.0;
  std::cout << "duration = " << cpu_seconds << "sec." << std::endl;
  if (!o.quiet) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    print_summary(out, wall, cpu_seconds);
  }
}

// The record of the run, begun before anything is read.
RunRecord begin_record(const RunOptions& o, const Geometry& g) {
  RunRecord record("plenosr");
  std::vector<std::pair<std::string, std::string>> options;
  for (const OptionValue& v : option_values(o)) options.emplace_back(v.name, v.value);
  record.set_options(options);
  record.set_geometry(g, o.geometry_path);
  return record;
}

// Writes OUTPUT/run.json; after a failure only as far as the disk allows (the failure's own
// message is the one that counts).
void write_record(RunRecord& record, int status, const Output& out, bool after_failure) {
  record.add_written(out.root(), out.written());
  record.finish(status, worker_threads());
  try {
    write_file_atomic(out.path(run_record_name), record.bytes());
  } catch (const RunError&) {
    if (!after_failure) throw;
  }
}

}  // namespace

int run_pipeline(const RunOptions& o) {
  execution().reference = o.reference;
  execution().threads = o.threads;
  // The grid is checked before any image is read.
  const Geometry g = o.geometry_path.empty() ? Geometry() : read_geometry_file(o.geometry_path);
  RunRecord record = begin_record(o, g);
  const std::clock_t start = std::clock();
  const auto wall_start = std::chrono::steady_clock::now();

  Output out(o.output_root);
  bool tree_ready = false;
  try {
    run_stages(o, g, out, record, tree_ready, start, wall_start);
  } catch (const RunError& e) {
    if (tree_ready) write_record(record, e.status(), out, true);
    throw;
  }
  write_record(record, exit_ok, out, false);
  if (o.wait) std::getchar();
  check_interrupted();
  return exit_ok;
}

