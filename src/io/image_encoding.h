// Image encodings beside the library's encoders: the 8-bit conversion every 8-bit file gets,
// PFM for float depth, and the colour map of depth images.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// The image in 8 bits as the encoders take it: the library's conversion (saturating,
// rounding halves to even), over bands of rows side by side. Writing the result gives the
// bytes write_image gives for the image itself.
void eight_bit_image(const cv::Mat& image, cv::Mat& dst);

// Encodes image with the library's encoder for the extension (".ppm", ".png", ".tiff", ...):
// float formats (PFM, TIFF) take float samples as they are, every other format gets the
// 8-bit conversion above, made in `scratch`. False when the library cannot encode it.
bool encode_image(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes,
                  cv::Mat& scratch);
// Whether the extension names a format that keeps float samples.
bool float_format(const std::string& extension);

// Encodes a one-channel float image as PFM (little-endian, rows bottom to top).
std::vector<uchar> encode_pfm(const cv::Mat& image);

// Colour-mapped 8-bit image (BGR, turbo map) of a depth map (CV_32F): lo -> 0 and hi -> 255
// of the colour scale, values beyond clamped; values that are not finite are drawn black.
cv::Mat colour_depth(const cv::Mat& depth, double lo, double hi);
