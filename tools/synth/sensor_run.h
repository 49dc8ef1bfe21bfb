// plenosr-synth --sensor: one scene's exposure as the sensor records it, white and dark
// frames of the same unit, the ground truth and the idealised inputs, below one directory.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "io/output_tree.h"
#include "synth/render.h"
#include "synth/sensor.h"

struct SensorRun {
  std::string outdir;
  std::string scene_name = "layers";
  unsigned long long seed = 1;  // the scene's textures and every frame's noise
  Geometry geometry;
  bool draft = false;           // coarser supersampling (RenderOptions::set_draft)
  double ideal_noise = 0;       // Gaussian noise of the idealised inputs, 8-bit units
  SensorOptions sensor;
  int whites = 1;               // white exposures, each with its own noise
  bool ideal_inputs = true;     // also write ideal/raw/
};

// Frame numbers of expose(): the scene 0, white k k, the dark frame dark_frame.
constexpr int dark_frame = -1;

// Everything a run writes, in memory.
struct SensorExposure {
  cv::Mat scene;                  // CV_16UC1 counts, the sensor size
  std::vector<cv::Mat> whites;    // run.whites frames like it
  cv::Mat dark;                   // like it, no light
  cv::Mat ideal_rgb, ideal_raw;   // the idealised inputs (empty without ideal_inputs)
  cv::Mat truth_colour, truth_disparity;
  std::vector<cv::Point> hot, dead;  // stuck pixels (x = column, y = row)
};

// Renders the run's frames of `scene` (run.scene_name only names it).
SensorExposure render_sensor_exposure(const Scene& scene, const SensorRun& run);

// Renders every frame and file in memory and stages them in `out` (below run.outdir), then
// calls `commit`, which writes them all or none; prints one "wrote" line per file and the
// time taken on `log`. The scene name must be one of scene_names(). Throws RunError
// (exit_output) for an output that cannot be written, before the render where it can.
void write_sensor_exposure(const SensorRun& run, Output& out, const std::function<void()>& commit,
                           std::ostream& log);

// The text of gt/sensor.json: every formation parameter of the run, the micro-image radius
// and the stuck pixels (row, column) of each kind.
std::string sensor_json(const SensorRun& run, const std::vector<cv::Point>& hot, const std::vector<cv::Point>& dead);
