// Reading the exposure with validation: every refusal names the file and what was expected
// and found.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "geometry/geometry.h"

// "8-bit 3-channel", "32-bit float 1-channel", ...
std::string describe_type(int type);

// Reads a TIFF file as stored (no conversion). Throws RunError(exit_input) naming the file
// when it is missing, not a regular file, not a TIFF, claims more than 167772160 pixels in
// its header, cannot be decoded, or is not of expected_type.
cv::Mat read_image(const std::string& path, int expected_type, const std::string& what);

// Checks that the colour and raw exposures have equal sizes, the sensor size of the grid.
void validate_exposure(const cv::Mat& rgb, const std::string& rgb_path, const cv::Mat& raw,
                       const std::string& raw_path, const Geometry& g);
