// The files plenosr-synth writes for one scene: the idealised inputs plenosr reads and the
// ground truth, below an output root.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "io/output_tree.h"

// The inputs plenosr reads (io/output_paths.h input_rgb, input_raw: raw/watch1RGB_WB.tiff,
// 8-bit colour, and raw/watch1_WB.tiff, 8-bit mosaic) below `prefix` ("" or ending in '/').
void write_ideal_inputs(const Output& out, const std::string& prefix, const cv::Mat& rgb, const cv::Mat& raw);

// gt/ (made if missing): the centre view's colour (PFM and PNG), disparity (PFM and
// colour-mapped PNG) and scene.txt naming the scene, seed and noise.
void write_truth(const Output& out, const cv::Mat& colour, const cv::Mat& disparity,
                 const std::string& scene_name, unsigned long long seed, double noise);
