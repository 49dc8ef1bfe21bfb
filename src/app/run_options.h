// The options of one run: the stages' tuning values and the run's own switches, each
// declared once with its default. The command line fills them; tests fill them directly.
#pragma once

#include <string>

#include "core/param_table.h"
#include "depth/depth_params.h"
#include "io/output_paths.h"
#include "quality/quality_params.h"
#include "superres/sr_params.h"

// Which reconstruction runs: the exact one (default, every byte fixed) or the quality one.
enum class RunMode { exact, quality };

struct RunOptions {
  RunMode mode = RunMode::exact;
  std::string rgb_path = std::string("./") + paths::input_rgb;  // demosaiced colour exposure
  std::string raw_path = std::string("./") + paths::input_raw;  // raw colour-mosaic exposure
  std::string output_root = "./result/";             // every output lies below it
  std::string geometry_path;  // lenslet grid of the camera unit; empty: the built-in one
  DepthParams depth;
  SRParams sr;
  QualityParams quality;      // tuning of --mode quality
  bool export_views = false;  // also write the 81 views to OUTPUT/view/
  bool wait = true;           // wait for one character on stdin before exiting
  int threads = 0;            // 0: every core
  bool reference = false;     // plain reference loops everywhere
  bool grid_check = true;     // refuse a grid whose micro-images are plainly elsewhere
  bool quiet = false;         // no progress or summary on stderr (errors still print)
  bool png = false;           // also write every image as PNG beside its PPM / PGM
  bool float_depth = false;   // also write depth maps as PFM (disparity) and colour PNG
};

// The run's own options (inputs, output root, mode, extra outputs, threads ...); the stages'
// values have their own tables (depth_param_table, sr_param_table, quality_param_table).
const ParamTable<RunOptions>& run_option_table();
