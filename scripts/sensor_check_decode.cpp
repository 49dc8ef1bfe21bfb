// The plain decode that scripts/sensor_check.sh measures as a baseline: not the project's
// decoder. The black level is the median of the dark frame; the scene less it is divided by
// the mean of the white frames less it, scaled to 8 bits (pixels the white barely lights
// are set to 0) and demosaiced by the image library's edge-aware method.
// Usage: sensor_check_decode SENSOR_DIR SCALE OUT_RAW_DIR
//   SENSOR_DIR holds scene.tiff, white-1.tiff ... and dark.tiff; SCALE is the 8-bit value of a
//   scene pixel as bright as the white; writes watch1_WB.tiff and watch1RGB_WB.tiff.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat read16(const std::string& path) {
  cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (m.empty() || m.type() != CV_16UC1) {
    std::fprintf(stderr, "sensor_check_decode: %s: expected a 16-bit one-channel frame\n", path.c_str());
    std::exit(3);
  }
  return m;
}

// The value below which the given share of a frame's pixels lie (whole counts).
double quantile(const cv::Mat& m, double share) {
  std::vector<long> histogram(65536, 0);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) ++histogram[cv::saturate_cast<unsigned short>(m.at<double>(y, x))];
  long seen = 0;
  for (int v = 0; v < 65536; ++v)
    if ((seen += histogram[v]) >= share * static_cast<double>(m.total())) return v;
  return 65535;
}

// Our mosaic (even rows G R G R, odd rows B G B G) in the library's naming.
constexpr int demosaic_code = cv::COLOR_BayerGB2BGR_EA;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sensor_check_decode SENSOR_DIR SCALE OUT_RAW_DIR\n");
    return 2;
  }
  const std::string dir = argv[1], out = argv[3];
  const double scale = std::atof(argv[2]);
  cv::Mat dark;
  read16(dir + "/dark.tiff").convertTo(dark, CV_64F);
  const double black = quantile(dark, 0.5);
  cv::Mat white_sum;
  int whites = 0;
  for (int k = 1;; ++k) {
    const std::string path = dir + "/white-" + std::to_string(k) + ".tiff";
    if (::access(path.c_str(), F_OK) != 0) break;
    cv::Mat w;
    read16(path).convertTo(w, CV_64F);
    white_sum = whites++ == 0 ? w : white_sum + w;
  }
  if (whites == 0) {
    std::fprintf(stderr, "sensor_check_decode: %s: no white-1.tiff\n", dir.c_str());
    return 3;
  }
  cv::Mat white = white_sum / whites - black, scene;
  read16(dir + "/scene.tiff").convertTo(scene, CV_64F, 1.0, -black);
  // Stuck pixels aside: the brightest white, one pixel in a thousand above it.
  const double brightest = quantile(white, 0.999);
  cv::Mat mosaic(scene.size(), CV_8UC1);
  for (int y = 0; y < scene.rows; ++y)
    for (int x = 0; x < scene.cols; ++x) {
      const double w = white.at<double>(y, x);
      const double v = w > 0.05 * brightest ? scene.at<double>(y, x) / w * scale : 0.0;
      mosaic.at<uchar>(y, x) = cv::saturate_cast<uchar>(v);
    }
  cv::Mat colour;
  cv::cvtColor(mosaic, colour, demosaic_code);
  if (!cv::imwrite(out + "/watch1_WB.tiff", mosaic) || !cv::imwrite(out + "/watch1RGB_WB.tiff", colour)) {
    std::fprintf(stderr, "sensor_check_decode: %s: cannot write\n", out.c_str());
    return 4;
  }
  std::printf("black level %.0f, %d white frame(s), brightest white %.0f counts above black\n", black, whites,
              brightest);
  return 0;
}
