// Image and disparity files: checked before, while and after decoding.
#include "render/light_field_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/textformat.h"
#include "io/exposure_reader.h"
#include "io/tiff_header.h"

namespace {

cv::Mat decode(const std::string& path, const std::string& what) {
  // Silences the image library's log so that a failed decode reports only through the input_error
  // below; the level is set for the whole process and is not restored here.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  struct stat st {};
  // The file is checked before any decoding, so a missing file, a directory or a special file is
  // reported as such instead of as an undecodable image.
  if (::stat(path.c_str(), &st) != 0)
    throw input_error(path, "expected " + what + ", found " + (errno == ENOENT ? "no such file" : errno_text(errno)));
  if (!S_ISREG(st.st_mode))
    throw input_error(path, "expected " + what + ", found " +
                                (S_ISDIR(st.st_mode) ? "a directory" : "a pipe, socket or device"));
  const std::string ext = extension_of(path);
  // Only these four spellings of the extension are probed; a non-empty message from either header
  // check refuses the file before imread runs.
  if (ext == ".tif" || ext == ".tiff" || ext == ".TIF" || ext == ".TIFF") {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw input_error(path, "cannot open " + what + ": " + errno_text(errno));
    TiffClaims c;
    const std::string problem = tiff_header_problem(probe, static_cast<uint64_t>(st.st_size), &c);
    if (!problem.empty()) throw input_error(path, "expected " + what + " in a TIFF file, " + problem);
    const std::string size_problem = tiff_size_problem(c, what);
    if (!size_problem.empty()) throw input_error(path, size_problem);
  }
  cv::Mat m;
  try {
    // A decoder exception is turned into an empty Mat, so it ends in the same refusal as a file
    // that imread returns empty for.
    m = cv::imread(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    m.release();
  }
  if (m.empty())
    throw input_error(path, "expected " + what + " (PNG, PPM, TIFF or PFM), found a file the image library cannot decode");
  return m;
}

// The first pixel that is not finite, and how many are not.
void check_finite(const cv::Mat& m, const std::string& path, const std::string& what) {
  // Every value that is not finite is counted across all channels, but only the first is located;
  // its column is x divided by the channel count, so value 7 of a 3-channel row is column 2. The
  // rows are read as floats.
  long bad = 0;
  int first_y = -1, first_x = -1;
  for (int y = 0; y < m.rows; ++y) {
    const float* p = m.ptr<float>(y);
    for (int x = 0; x < m.cols * m.channels(); ++x)
      if (!std::isfinite(p[x])) {
        if (bad++ == 0) {
          first_y = y;
          first_x = x / m.channels();
        }
      }
  }
  if (bad > 0)
    throw input_error(path, strformat("expected finite %s, found %ld value(s) that are not (the first at row %d, column %d)",
                                      what.c_str(), bad, first_y, first_x));
}

}  // namespace

cv::Mat read_colour_image(const std::string& path) {
  const std::string what = "a colour image";
  const cv::Mat m = decode(path, what);
  const int depth = m.depth(), cn = m.channels();
  // Any other depth or channel count is refused before conversion.
  if ((depth != CV_8U && depth != CV_16U && depth != CV_32F) || (cn != 1 && cn != 3 && cn != 4))
    throw input_error(path, "expected an 8-bit, 16-bit or float image of 1, 3 or 4 channels, found " + describe_type(m.type()));
  cv::Mat colour;
  // Grey is repeated into three channels and alpha is dropped, so every path reaches the
  // conversion with three channels.
  if (cn == 1)
    cv::cvtColor(m, colour, cv::COLOR_GRAY2BGR);
  else if (cn == 4)
    cv::cvtColor(m, colour, cv::COLOR_BGRA2BGR);
  else
    colour = m;
  cv::Mat out;
  // 16-bit values are scaled to 0..255 (65535 becomes 255); 8-bit and float values are kept as
  // they are.
  colour.convertTo(out, CV_32FC3, depth == CV_16U ? 255.0 / 65535.0 : 1.0);
  // Only float input can hold NaN or infinity, so only that is checked.
  if (depth == CV_32F) check_finite(out, path, "colour values");
  return out;
}

cv::Mat read_disparity_map(const std::string& path) {
  const cv::Mat m = decode(path, "a float disparity map");
  if (m.type() != CV_32FC1) {
    std::string found = describe_type(m.type());
    if (m.depth() == CV_8U || m.depth() == CV_16U)
      found += " (a picture of a depth map holds no disparity values; run plenosr with --float-depth "
               "and give its .pfm file)";
    throw input_error(path, "expected a float disparity map (32-bit float 1-channel PFM or TIFF), found " + found);
  }
  check_finite(m, path, "disparities");
  return m;
}

void check_same_grid(const cv::Mat& image, const std::string& image_path, const cv::Mat& disparity,
                     const std::string& disparity_path) {
  // Sizes must match exactly; the error names the disparity file and quotes the image's size
  // first.
  if (image.size() != disparity.size())
    throw input_error(disparity_path, strformat("expected the size of the image %s (%d x %d), found %d x %d",
                                                display_path(image_path).c_str(), image.cols, image.rows,
                                                disparity.cols, disparity.rows));
}
