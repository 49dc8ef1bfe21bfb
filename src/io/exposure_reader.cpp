// Reading the exposure: a TIFF file checked before, while and after it is decoded.
#include "io/exposure_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/quiet_stderr.h"
#include "io/tiff_header.h"

// Indexes the name table by the type's depth code, then appends the channel count: CV_32FC1 has
// depth 5 and one channel, giving "32-bit float 1-channel".
std::string describe_type(int type) {
  static const char* depths[] = {"8-bit",  "8-bit signed",  "16-bit",       "16-bit signed",
                                 "32-bit integer", "32-bit float", "64-bit float", "16-bit float"};
  const int depth = CV_MAT_DEPTH(type);
  return std::string(depths[depth]) + " " + std::to_string(CV_MAT_CN(type)) + "-channel";
}

namespace {

// The static's initializer runs once per process, on the first call, so the log level is set a
// single time however many images are read.
void limit_decoder() {
  // The library's own warnings would be a second, less clear message.
  static const bool done = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return true;
  }();
  (void)done;
}

}  // namespace

cv::Mat read_image(const std::string& path, int expected_type, const std::string& what) {
  limit_decoder();
  struct stat st {};
  // stat comes first, so a missing file, a directory and a pipe each get their own message before
  // anything is opened.
  if (::stat(path.c_str(), &st) != 0) throw input_error(path, "cannot open " + what + ": " + errno_text(errno));
  if (S_ISDIR(st.st_mode)) throw input_error(path, "cannot open " + what + ": is a directory");
  // A pipe or device would block the reader or be read only partly.
  if (!S_ISREG(st.st_mode)) throw input_error(path, "cannot open " + what + ": expected a regular file, found a pipe, socket or device");
  {
    // The probe stream lives in this block only, so it is closed before the decoder opens the file
    // again.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw input_error(path, "cannot open " + what + ": " + errno_text(errno));
    TiffClaims c;
    // The size from stat bounds every offset the header reader follows, so a directory pointing
    // past the end is refused rather than read.
    const std::string problem = tiff_header_problem(probe, static_cast<uint64_t>(st.st_size), &c);
    if (!problem.empty()) throw input_error(path, "expected a TIFF " + what + ", " + problem);
    // Refused here, before decoding, an oversized claim never reaches the decoder's allocation.
    const std::string size_problem = tiff_size_problem(c, what);
    if (!size_problem.empty()) throw input_error(path, size_problem);
  }
  cv::Mat image;
  try {
    const QuietStderr quiet;
    // IMREAD_UNCHANGED keeps the stored depth and channel count, so the type test below sees the
    // file as it is.
    image = cv::imread(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception& e) {
    throw input_error(path, "cannot decode " + what + " (corrupt or unsupported TIFF file)");
  }
  // A file the decoder cannot read yields an empty matrix rather than an exception.
  if (image.empty())
    throw input_error(path, "cannot decode " + what + " (truncated, corrupt or unsupported TIFF file)");
  // With expected_type CV_8UC3, what "raw" and a 16-bit grey file, the message reads "expected an
  // 8-bit 3-channel raw, found 16-bit 1-channel".
  if (image.type() != expected_type)
    throw input_error(path, "expected an " + describe_type(expected_type) + " " + what + ", found " +
                                describe_type(image.type()));
  return image;
}

void validate_exposure(const cv::Mat& rgb, const std::string& rgb_path, const cv::Mat& raw,
                       const std::string& raw_path, const Geometry& g) {
  // The two images are compared with each other first, so a mismatched pair is reported against
  // raw_path before the grid's sensor size is checked.
  if (rgb.size() != raw.size())
    throw input_error(raw_path, "expected the size of the colour image " + rgb_path + " (" +
                                    std::to_string(rgb.cols) + " x " + std::to_string(rgb.rows) +
                                    "), found " + std::to_string(raw.cols) + " x " +
                                    std::to_string(raw.rows));
  // The grid is measured on one sensor: an exposure of another size is another camera's.
  if (raw.size() != g.sensor_size())
    throw input_error(raw_path, "expected an exposure of the lenslet grid's sensor size, " +
                                    std::to_string(g.sensor_cols) + " x " + std::to_string(g.sensor_rows) +
                                    " pixels (columns x rows; sensor_width, sensor_height of a geometry file), found " +
                                    std::to_string(raw.cols) + " x " + std::to_string(raw.rows));
}

