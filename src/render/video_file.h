// The animation as one video file that browsers and common players open: H.264 in an MP4
// container, encoded by the image library's video writer (FFmpeg with libx264 on Debian).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace cv {
class VideoWriter;
}

class VideoFile {
 public:
  // Opens `path` (its extension chooses the container: .mp4) for frames of `size` (width and
  // height even) at `fps`. Throws RunError(exit_output) naming `shown_path` when the encoder
  // cannot be opened.
  VideoFile(const std::string& path, const std::string& shown_path, cv::Size size, double fps);
  ~VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;

  // Adds a frame (CV_8UC3 or CV_32FC3 on 0..255), scaled to the video's size.
  void add(const cv::Mat& frame);
  // Finishes the file.
  void close();

 private:
  std::unique_ptr<cv::VideoWriter> writer_;
  cv::Size size_;
};

// The video size for frames of `size` and a largest width (0: none): the width, at most
// that, rounded down to even, and the height scaled alike, rounded to even.
cv::Size video_size(cv::Size image, int max_width);
