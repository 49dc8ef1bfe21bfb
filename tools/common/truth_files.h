// Names of the files in a sample's ground-truth directory, and the disparity pictures both
// the generator and the evaluation draw.
#pragma once

#include <opencv2/core.hpp>
#include <string>

// Below GTDIR.
inline const char* truth_colour_png = "centre.png";      // 8-bit BGR, full grid
inline const char* truth_colour_pfm = "centre.pfm";      // float BGR 0..255, full grid
inline const char* truth_disparity_pfm = "disparity.pfm";  // float, program's unit
inline const char* truth_disparity_png = "disparity.png";  // colour-mapped
inline const char* truth_info_txt = "scene.txt";          // scene, seed, noise

// BGR picture of a disparity map (CV_32F) over the default search range, drawn as the run
// draws its depth maps (io/image_encoding.h colour_depth).
cv::Mat colour_disparity(const cv::Mat& disparity);
