// H.264 / MP4 through the image library's FFmpeg video writer.
#include "render/video_file.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "core/errors.h"
#include "io/image_encoding.h"

VideoFile::VideoFile(const std::string& path, const std::string& shown_path, cv::Size size, double fps)
    : writer_(std::make_unique<cv::VideoWriter>()), size_(size) {
  bool ok = false;
  // Opening can fail by throwing as well as by returning false; catching the exception sends both
  // cases to the same output_error below.
  try {
    ok = writer_->open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), fps, size, true);
  } catch (const cv::Exception&) {
    ok = false;
  }
  if (!ok)
    throw output_error(shown_path, "cannot open the H.264 video encoder (expected the image library's "
                                   "FFmpeg backend with libx264)");
}

VideoFile::~VideoFile() = default;

void VideoFile::add(const cv::Mat& frame) {
  cv::Mat eight;
  // Frames that are already 8-bit are written as they are; any other depth goes through
  // eight_bit_image first.
  if (frame.depth() == CV_8U)
    eight = frame;
  else
    eight_bit_image(frame, eight);
  // Frames whose size differs from the opened size are area-resampled, so every frame written has
  // the size the writer was opened with.
  if (eight.size() != size_) {
    cv::Mat scaled;
    cv::resize(eight, scaled, size_, 0, 0, cv::INTER_AREA);
    eight = scaled;
  }
  writer_->write(eight);
}

void VideoFile::close() { writer_->release(); }

cv::Size video_size(cv::Size image, int max_width) {
  // Masking with ~1 clears the lowest bit, rounding down to even. For example, a 1001 x 751 image
  // with no largest width gives w = 1000 and h = lround(751 * 1000 / 1001) = 751, which rounds
  // down to 750.
  const int w = (max_width > 0 ? std::min(max_width, image.width) : image.width) & ~1;
  const int h = static_cast<int>(std::lround(static_cast<double>(image.height) * w / image.width)) & ~1;
  // A floor of 2 keeps tiny images valid; a width of 1 would otherwise give 0.
  return cv::Size(std::max(2, w), std::max(2, h));
}
