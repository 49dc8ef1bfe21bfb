// PSNR, SSIM and disparity error statistics.
#include "eval/metrics.h"

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

// Clamps the border so an interior remains: for a 10 x 6 image and border 16, b = min(16, 6/2 - 1)
// = 2, giving Rect(2, 2, 6, 2); a negative border becomes 0 and width and height never drop below
// 1.
cv::Rect interior(cv::Size size, int border) {
  const int b = std::max(0, std::min(border, std::min(size.width, size.height) / 2 - 1));
  return cv::Rect(b, b, std::max(1, size.width - 2 * b), std::max(1, size.height - 2 * b));
}

namespace {

// Double keeps the channel count and lets 8-bit differences go negative instead of saturating at
// 0.
cv::Mat as_double(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_MAKETYPE(CV_64F, m.channels()));
  return d;
}

}  // namespace

double psnr(const cv::Mat& image, const cv::Mat& truth, int border) {
  CV_Assert(image.size() == truth.size() && image.channels() == truth.channels());
  const cv::Rect roi = interior(image.size(), border);
  cv::Mat diff = as_double(image(roi)) - as_double(truth(roi));
  // dot on a multi-channel Mat sums the squares over every channel element.
  const double sq = diff.dot(diff);
  // Identical interiors give +infinity rather than dividing by a zero MSE.
  if (sq == 0) return std::numeric_limits<double>::infinity();
  // Divides by pixels times channels: a 100 x 100 interior with 3 channels and sq = 30000 gives
  // mse 1 and 10 log10(65025) ≈ 48.13 dB.
  const double mse = sq / (static_cast<double>(roi.area()) * image.channels());
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// K1 = 0.01 and K2 = 0.03 on the 0..255 range: c1 = 6.5025, c2 = 58.5225.
constexpr double ssim_c1 = (0.01 * 255) * (0.01 * 255), ssim_c2 = (0.03 * 255) * (0.03 * 255);

cv::Mat gaussian_window(const cv::Mat& m) {
  cv::Mat b;
  // The whole image is blurred with reflected edges; only the SSIM map is cropped later, so
  // windows at the interior's edge still see border pixels.
  cv::GaussianBlur(m, b, cv::Size(11, 11), 1.5, 1.5, cv::BORDER_REFLECT);
  return b;
}

std::vector<cv::Mat> float_channels(const cv::Mat& m) {
  cv::Mat f;
  m.convertTo(f, CV_MAKETYPE(CV_32F, m.channels()));
  std::vector<cv::Mat> c;
  cv::split(f, c);
  return c;
}

}  // namespace

// Per channel of the truth, caches the local mean and the variance E[y²] - mean², reused by every
// ssim call.
SsimTruth::SsimTruth(const cv::Mat& truth) : y_(float_channels(truth)), size_(truth.size()) {
  for (const cv::Mat& y : y_) {
    mean_.push_back(gaussian_window(y));
    var_.push_back(gaussian_window(y.mul(y)) - mean_.back().mul(mean_.back()));
  }
}

double SsimTruth::ssim(const cv::Mat& image, int border) const {
  // Size and channel count must match the truth; the depth may differ, since float_channels
  // converts it.
  CV_Assert(image.size() == size_ && static_cast<size_t>(image.channels()) == y_.size());
  const cv::Rect roi = interior(size_, border);
  const std::vector<cv::Mat> xs = float_channels(image);
  double total = 0;
  for (size_t c = 0; c < xs.size(); ++c) {
    const cv::Mat& x = xs[c];
    const cv::Mat& my = mean_[c];
    const cv::Mat mx = gaussian_window(x);
    const cv::Mat sxx = gaussian_window(x.mul(x)) - mx.mul(mx);
    // Covariance E[xy] - mean_x mean_y, paired with the same channel of the truth.
    const cv::Mat sxy = gaussian_window(x.mul(y_[c])) - mx.mul(my);
    cv::Mat num = (2 * mx.mul(my) + ssim_c1).mul(2 * sxy + ssim_c2);
    cv::Mat den = (mx.mul(mx) + my.mul(my) + ssim_c1).mul(sxx + var_[c] + ssim_c2);
    cv::Mat map;
    cv::divide(num, den, map);
    // Only the interior of the map is averaged; the channel means then weigh equally.
    total += cv::mean(map(roi))[0];
  }
  return total / xs.size();
}

double ssim(const cv::Mat& image, const cv::Mat& truth, int border) {
  CV_Assert(image.size() == truth.size() && image.channels() == truth.channels());
  // Rebuilds the truth's means and variances on every call; evaluate_run instead keeps one
  // SsimTruth for all rows.
  return SsimTruth(truth).ssim(image, border);
}

DepthError depth_error(const cv::Mat& disparity, const cv::Mat& truth, int border) {
  CV_Assert(disparity.type() == CV_32F && truth.type() == CV_32F && disparity.size() == truth.size());
  const cv::Rect roi = interior(disparity.size(), border);
  double sq = 0;
  long finite = 0, over1 = 0, over2 = 0;
  for (int y = roi.y; y < roi.y + roi.height; ++y) {
    const float* d = disparity.ptr<float>(y);
    const float* t = truth.ptr<float>(y);
    for (int x = roi.x; x < roi.x + roi.width; ++x) {
      // A NaN or infinite estimate counts against both shares but adds nothing to the squared sum.
      if (!std::isfinite(d[x])) {
        ++over1;
        ++over2;
        continue;
      }
      const double e = static_cast<double>(d[x]) - t[x];
      sq += e * e;
      ++finite;
      if (std::fabs(e) > 0.25) ++over1;
      if (std::fabs(e) > 0.5) ++over2;
    }
  }
  DepthError r;
  // Shares divide by all interior pixels, RMSE only by finite ones: 100 pixels with 10 NaN and 90
  // exact give rmse 0 and both shares 0.1.
  const double n = static_cast<double>(roi.area());
  // With no finite estimate at all the RMSE is NaN, not 0.
  r.rmse = finite > 0 ? std::sqrt(sq / finite) : std::numeric_limits<double>::quiet_NaN();
  r.over_025 = over1 / n;
  r.over_050 = over2 / n;
  return r;
}

