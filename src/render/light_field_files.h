// Reading what the renderer works from: a colour image and its disparity map on the same
// grid. Every refusal is a RunError(exit_input) naming the file, what was expected and what
// was found.
#pragma once

#include <opencv2/core.hpp>
#include <string>

// A colour image: 8-bit or 16-bit PNG, PPM or TIFF, or float PFM or TIFF (0..255 scale),
// with 1, 3 or 4 channels (grey is repeated, alpha dropped). Returns CV_32FC3 BGR on 0..255.
cv::Mat read_colour_image(const std::string& path);

// A disparity map: one float channel, PFM or float TIFF, every value finite. An 8-bit or
// 16-bit picture of a depth map is refused: it holds no disparity unit (plenosr writes the
// float map with --float-depth).
cv::Mat read_disparity_map(const std::string& path);

// The disparity map covers the image pixel for pixel.
void check_same_grid(const cv::Mat& image, const std::string& image_path, const cv::Mat& disparity,
                     const std::string& disparity_path);
