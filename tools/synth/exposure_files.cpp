// Writing the idealised inputs and the ground truth.
#include "synth/exposure_files.h"

#include <vector>

#include "common/truth_files.h"
#include "core/files.h"
#include "core/textformat.h"
#include "io/output_paths.h"

void write_ideal_inputs(const Output& out, const std::string& prefix, const cv::Mat& rgb, const cv::Mat& raw) {
  // Only the raw file's directory is made, and the header puts both files under raw/ below the
  // same prefix.
  out.make_dirs(directory_of(prefix + paths::input_raw));
  out.write_image(prefix + paths::input_rgb, rgb);
  out.write_image(prefix + paths::input_raw, raw);
}

void write_truth(const Output& out, const cv::Mat& colour, const cv::Mat& disparity,
                 const std::string& scene_name, unsigned long long seed, double noise) {
  out.make_dirs("gt/");
  out.write_image(std::string("gt/") + truth_colour_pfm, colour);
  cv::Mat colour8;
  // OpenCV's convertTo rounds and saturates each channel to 0 to 255 for the PNG copy. The PFM
  // keeps the float values.
  colour.convertTo(colour8, CV_8UC3);
  out.write_image(std::string("gt/") + truth_colour_png, colour8);
  out.write_image(std::string("gt/") + truth_disparity_pfm, disparity);
  out.write_image(std::string("gt/") + truth_disparity_png, colour_disparity(disparity));
  // scene.txt holds one tab-separated key and value per line. The seed is written in full as an
  // unsigned 64-bit number.
  const std::string info = strformat("scene\t%s\nseed\t%llu\nnoise\t%g\n", scene_name.c_str(), seed, noise);
  out.stage_bytes(std::string("gt/") + truth_info_txt, std::vector<uchar>(info.begin(), info.end()));
}
