// Image encodings beside the library's encoders: the 8-bit conversion, PFM, colour depth.
#include "io/image_encoding.h"

#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/execution.h"
#include "core/textformat.h"

std::vector<uchar> encode_pfm(const cv::Mat& image) {
  CV_Assert(image.type() == CV_32FC1);
  // For a 640 x 480 image the header is "Pf\n640 480\n-1.0\n", followed by 640 x 4 bytes per row.
  const std::string header = strformat("Pf\n%d %d\n-1.0\n", image.cols, image.rows);
  std::vector<uchar> bytes(header.begin(), header.end());
  const size_t row_bytes = static_cast<size_t>(image.cols) * sizeof(float);
  bytes.reserve(bytes.size() + row_bytes * image.rows);
  // The machine is little-endian, as the negative scale announces.
  for (int r = image.rows - 1; r >= 0; --r) {
    const uchar* row = image.ptr<uchar>(r);
    bytes.insert(bytes.end(), row, row + row_bytes);
  }
  return bytes;
}

cv::Mat colour_depth(const cv::Mat& depth, double lo, double hi) {
  CV_Assert(depth.type() == CV_32F);
  // When hi does not exceed lo the span falls back to 1, avoiding a division by zero. With lo 2
  // and hi 6, depth 3 maps to 63.75, rounded to 64, and depth 7 to 318.75, saturated to 255.
  const double span = hi > lo ? hi - lo : 1.0;
  cv::Mat grey;
  depth.convertTo(grey, CV_8U, 255.0 / span, -lo * 255.0 / span);
  cv::Mat colour;
  cv::applyColorMap(grey, colour, cv::COLORMAP_TURBO);
  // Holes (NaN, infinities) are drawn black rather than at an end of the scale.
  cv::Mat finite;
  cv::compare(depth, depth, finite, cv::CMP_EQ);  // false for NaN
  // Infinities fail this bound, and NaN fails every comparison.
  cv::Mat bounded = cv::abs(depth) <= std::numeric_limits<float>::max();
  colour.setTo(cv::Scalar::all(0), ~(finite & bounded));
  return colour;
}

void eight_bit_image(const cv::Mat& image, cv::Mat& dst) {
  dst.create(image.rows, image.cols, CV_MAKETYPE(CV_8U, image.channels()));
  if (image.isContinuous() && image.dims == 2) {
    // Each band converts into a row view of dst, which already has the right size and type, so
    // convertTo writes in place instead of reallocating.
    library_bands(image.rows, [&](int y0, int y1) {
      cv::Mat band = dst.rowRange(y0, y1);
      image.rowRange(y0, y1).convertTo(band, CV_8U);
    });
  } else {
    image.convertTo(dst, CV_8U);
  }
}


// The match is exact and case-sensitive: ".TIF" is not a float format.
bool float_format(const std::string& extension) {
  return extension == ".pfm" || extension == ".tif" || extension == ".tiff";
}

bool encode_image(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes,
                  cv::Mat& scratch) {
  // A float image bound for PNG or PPM is converted first; float images for PFM or TIFF go
  // unchanged.
  const bool wide = !float_format(extension) && (image.depth() == CV_32F || image.depth() == CV_64F);
  try {
    if (wide) eight_bit_image(image, scratch);
    return cv::imencode(extension, wide ? scratch : image, bytes);
  } catch (const cv::Exception&) {
    return false;
  }
}
