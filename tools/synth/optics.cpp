// The micro-images, their clipping and shading, the vignetting over the sensor and the
// lenslets' blur.
#include "synth/optics.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/execution.h"

namespace {

// Supersampling of the pixels a micro-image's rim crosses, per axis.
constexpr int rim_samples = 6;
// The second aperture is this much wider than the first; clipping starts where its image
// has moved off the disc by the difference.
constexpr double clip_aperture_scale = 1.5;
// Lenslets drawn beyond the grid on each side: they light the sensor's edges too.
constexpr int beyond = 2;

}  // namespace

// Full aperture, no shading, no clipping, corners as bright as the centre, no blur and equal
// responses in the three channels.
Optics Optics::ideal() {
  Optics o;
  o.aperture = 1.0;
  o.shading = 0;
  o.cats_eye = 0;
  o.corner_level = 1;
  o.blur = 0;
  o.response = cv::Vec3d(1, 1, 1);
  return o;
}

double MicroImage::light(double y, double x) const {
  const double d2 = (y - cy) * (y - cy) + (x - cx) * (x - cx);
  // Zero outside the micro-image's disc, and zero outside the clip disc around qy, qx.
  if (d2 > radius * radius) return 0;
  const double q2 = (y - qy) * (y - qy) + (x - qx) * (x - qx);
  if (q2 > clip_radius * clip_radius) return 0;
  // Falls with the squared distance from 1 at the centre to 1 - shading at the rim. For example,
  // with shading 0.2, halfway out gives 1 - 0.2 x 0.25 = 0.95.
  return 1.0 - shading * d2 / (radius * radius);
}

double MicroImage::pixel(int y, int x) const {
  const double d = std::hypot(y - cy, x - cx), q = std::hypot(y - qy, x - qx);
  // Only pixels within 0.75 px of either rim are supersampled. Their 6 x 6 samples sit at offsets
  // from -5/12 to +5/12 of a pixel, and every other pixel is sampled once at its centre.
  const bool rim = std::fabs(d - radius) < 0.75 || std::fabs(q - clip_radius) < 0.75;
  if (!rim) return light(y, x);
  double sum = 0;
  for (int a = 0; a < rim_samples; ++a)
    for (int b = 0; b < rim_samples; ++b)
      sum += light(y + (a + 0.5) / rim_samples - 0.5, x + (b + 0.5) / rim_samples - 0.5);
  return sum / (rim_samples * rim_samples);
}

LensletOptics::LensletOptics(const Geometry& g, const Optics& o) : g_(g), o_(o) {
  mid_y_ = (g.sensor_rows - 1) / 2.0;
  mid_x_ = (g.sensor_cols - 1) / 2.0;
  half_diag_ = std::hypot(mid_y_, mid_x_);
  // The diameter is the smaller of pitch_x and 2 pitch_y / sqrt(3), scaled by the aperture. For
  // example, pitch_x 10 and pitch_y 8.66 both give 10, so the radius is 5 at full aperture.
  radius_ = o.aperture * std::min(g.pitch_x, 2 * g.pitch_y / std::sqrt(3.0)) / 2;
  clip_radius_ = clip_aperture_scale * radius_;
  // Offset of the second aperture's image per pixel from the centre, so that at the corners
  // it cuts cats_eye of the diameter.
  shift_per_px_ = (clip_radius_ - radius_ + 2 * radius_ * o.cats_eye) / half_diag_;
}

MicroImage LensletOptics::micro_image(int r, int c) const {
  MicroImage m;
  m.cy = g_.centre_row(r, c);
  m.cx = g_.centre_col(r, c);
  m.radius = radius_;
  // Without cats_eye, the clip disc is made so large that it never clips.
  m.clip_radius = o_.cats_eye > 0 ? clip_radius_ : 1e9;
  // The clip centre moves toward the sensor's middle in proportion to the micro-image's distance
  // from it. At the middle the two discs coincide.
  m.qy = m.cy - shift_per_px_ * (m.cy - mid_y_);
  m.qx = m.cx - shift_per_px_ * (m.cx - mid_x_);
  m.shading = o_.shading;
  return m;
}

double LensletOptics::vignetting(int y, int x) const {
  const double rho2 = ((y - mid_y_) * (y - mid_y_) + (x - mid_x_) * (x - mid_x_)) / (half_diag_ * half_diag_);
  // Quadratic in distance from the middle: 1 there and corner_level at the corners, where rho2 is
  // 1.
  return 1.0 - (1.0 - o_.corner_level) * rho2;
}

void LensletOptics::draw(const std::function<void(int, int, int, int, double)>& visit) const {
  const int rows = g_.sensor_rows, cols = g_.sensor_cols;
  const int drawn_rows = g_.lens_rows + 2 * beyond;
  for (int parity = 0; parity < 2; ++parity) {
    // Lenslet rows of one parity run in parallel and the two parities run one after the other, so
    // adjacent rows are never drawn at once. For example, 7 drawn rows give rows -2, 0, 2, 4, then
    // -1, 1, 3.
    parallel_bands((drawn_rows + 1 - parity) / 2, [&](int begin, int end) {
      for (int k = begin; k < end; ++k) {
        const int r = 2 * k + parity - beyond;
        for (int c = -beyond; c < g_.lens_cols + beyond; ++c) {
          const MicroImage m = micro_image(r, c);
          // The box is padded by a pixel beyond the radius and clamped to the sensor. Lenslets
          // drawn beyond the grid therefore touch only the pixels on the sensor.
          const int y0 = std::max(0, static_cast<int>(std::floor(m.cy - radius_ - 1)));
          const int y1 = std::min(rows - 1, static_cast<int>(std::ceil(m.cy + radius_ + 1)));
          const int x0 = std::max(0, static_cast<int>(std::floor(m.cx - radius_ - 1)));
          const int x1 = std::min(cols - 1, static_cast<int>(std::ceil(m.cx + radius_ + 1)));
          for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) visit(r, c, y, x, m.pixel(y, x));
        }
      }
    });
  }
}

SensorLight sensor_light(const LensletOptics& optics, const RadianceFn* radiance) {
  const Geometry& g = optics.geometry();
  SensorLight s;
  s.white = cv::Mat(g.sensor_rows, g.sensor_cols, CV_32F, cv::Scalar(0));
  if (radiance != nullptr) s.scene = cv::Mat(g.sensor_rows, g.sensor_cols, CV_32FC3, cv::Scalar::all(0));
  optics.draw([&](int r, int c, int y, int x, double light) {
    // Light from every lenslet covering a pixel adds up. The scene's radiance is asked for only
    // where light is non-zero.
    s.white.at<float>(y, x) += static_cast<float>(light);
    if (radiance == nullptr || light == 0) return;
    const cv::Vec3f v = (*radiance)(r, c, y, x);
    cv::Vec3f& dst = s.scene.at<cv::Vec3f>(y, x);
    for (int ch = 0; ch < 3; ++ch) dst[ch] += static_cast<float>(light * v[ch]);
  });
  // Both images get the same blur after all drawing is done.
  blur_micro_images(s.white, s.white, optics.optics().blur);
  if (radiance != nullptr) blur_micro_images(s.scene, s.scene, optics.optics().blur);
  return s;
}

void blur_micro_images(const cv::Mat& src, cv::Mat& dst, double sigma) {
  if (sigma <= 0) {
    dst = src;
    return;
  }
  cv::Mat out(src.size(), src.type());
  // Each band writes a disjoint range of rows of out, so the bands can run at once. Writing into a
  // fresh Mat also lets src and dst be the same image.
  library_bands(src.rows, [&](int y0, int y1) {
    cv::Mat band = out.rowRange(y0, y1);
    cv::GaussianBlur(src.rowRange(y0, y1), band, cv::Size(), sigma);
  });
  dst = out;
}
