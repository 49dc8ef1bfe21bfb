// Synthetic-aperture refocusing: depth layers scattered as discs, composited back to front.
#include "render/refocus.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/execution.h"

namespace {

// Blur radii are kept to an eighth of a pixel.
constexpr int radius_steps = 8;

// The pixels a point's blur covers: offsets (j, i) with (j / ry)^2 + (i / rx)^2 <= 1, each
// radius at least half a pixel (a point in focus covers its own pixel alone), as one run
// of columns per row; every covered pixel gets the same share of the point.
struct Disc {
  int ry = 0;
  std::vector<int> half;  // half-width of row j at half[j + ry]
  double share = 1;
};

Disc make_disc(double rx, double ry) {
  rx = std::max(rx, 0.5);
  ry = std::max(ry, 0.5);
  Disc d;
  d.ry = static_cast<int>(std::floor(ry));
  long area = 0;
  for (int j = -d.ry; j <= d.ry; ++j) {
    const double t = static_cast<double>(j) / ry;
    const int h = static_cast<int>(std::floor(rx * std::sqrt(std::max(0.0, 1.0 - t * t))));
    d.half.push_back(h);
    area += 2 * h + 1;
  }
  d.share = 1.0 / static_cast<double>(area);
  return d;
}

// A layer's pixels in row-major order (indices y * cols + x), their disc keys, and the
// rectangle their blur reaches.
struct Layer {
  std::vector<int> pixels;
  int y0 = 0, y1 = 0, x0 = 0, x1 = 0;  // bounding box of the pixels, inclusive
  int reach_y = 0, reach_x = 0;        // largest disc radius, rows and columns
};

}  // namespace

cv::Vec2d blur_radii(double d, const RefocusParams& p, const Geometry& g) {
  const double r = std::fabs(d - p.focus) * p.aperture;
  return cv::Vec2d(std::fabs(disparity_rows(r, 1.0, g)), std::fabs(disparity_cols(r, 1.0)));
}

std::vector<double> stack_disparities(double lo, double hi, int count) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(count == 1 ? lo : lo + (hi - lo) * i / (count - 1));
  return v;
}

cv::Mat refocus(const cv::Mat& image, const cv::Mat& disparity, const RefocusParams& p,
                const Geometry& g) {
  CV_Assert(image.type() == CV_32FC3 && disparity.type() == CV_32F && image.size() == disparity.size());
  const int rows = image.rows, cols = image.cols;
  if (!(p.aperture > 0)) return image.clone();
  double dmin = 0, dmax = 0;
  cv::minMaxLoc(disparity, &dmin, &dmax);

  // Layers no wider than layer_radius_step of blur, and no more than max_layers of them.
  const double per_disparity = blur_radii(p.focus + 1.0, p, g)[1];  // columns of radius per unit
  double width = p.layer_radius_step / std::max(per_disparity, 1e-12);
  width = std::max(width, (dmax - dmin) / std::max(1, p.max_layers));
  const int layer_count = std::max(1, std::min(p.max_layers, static_cast<int>(std::floor((dmax - dmin) / width)) + 1));
  const double row_ratio = std::fabs(disparity_rows(1.0, 1.0, g));
  const double cap = std::max(0.0, p.max_radius);

  // Disc of every key that occurs: the radius in columns in eighths of a pixel.
  const int max_key = static_cast<int>(std::lround(std::min(cap, blur_radii(
      std::fabs(dmax - p.focus) > std::fabs(dmin - p.focus) ? dmax : dmin, p, g)[1]) * radius_steps));
  std::vector<Disc> discs;
  for (int k = 0; k <= max_key; ++k) {
    const double rx = static_cast<double>(k) / radius_steps;
    discs.push_back(make_disc(rx, rx * row_ratio));
  }
  cv::Mat keys(rows, cols, CV_16U);
  std::vector<Layer> layers(layer_count);
  for (int y = 0; y < rows; ++y) {
    const float* d = disparity.ptr<float>(y);
    uint16_t* key = keys.ptr<uint16_t>(y);
    for (int x = 0; x < cols; ++x) {
      const int l = std::min(layer_count - 1, std::max(0, static_cast<int>(std::floor((d[x] - dmin) / width))));
      const double r = std::min(cap, blur_radii(d[x], p, g)[1]);
      key[x] = static_cast<uint16_t>(std::min<long>(max_key, std::lround(r * radius_steps)));
      Layer& L = layers[l];
      const Disc& disc = discs[key[x]];
      if (L.pixels.empty()) {
        L.y0 = L.y1 = y;
        L.x0 = L.x1 = x;
      }
      L.pixels.push_back(y * cols + x);
      L.y1 = y;
      L.x0 = std::min(L.x0, x);
      L.x1 = std::max(L.x1, x);
      L.reach_y = std::max(L.reach_y, disc.ry);
      L.reach_x = std::max(L.reach_x, disc.half[disc.ry]);
    }
  }

  // Premultiplied colour and coverage: the picture so far and one layer's scatter.
  cv::Mat acc = cv::Mat::zeros(rows, cols, CV_32FC4);
  cv::Mat spans(rows, cols + 1, CV_64FC4);  // doubles: runs of in-focus points cancel exactly
  for (const Layer& L : layers) {  // farthest (smallest disparity) first
    if (L.pixels.empty()) continue;
    const int by0 = std::max(0, L.y0 - L.reach_y), by1 = std::min(rows - 1, L.y1 + L.reach_y);
    const int bx0 = std::max(0, L.x0 - L.reach_x), bx1 = std::min(cols - 1, L.x1 + L.reach_x);
    parallel_bands(by1 - by0 + 1, [&](int r0, int r1) {
      const int t0 = by0 + r0, t1 = by0 + r1;  // this band's target rows [t0, t1)
      for (int ty = t0; ty < t1; ++ty) {
        cv::Vec4d* s = spans.ptr<cv::Vec4d>(ty);
        std::fill(s + bx0, s + bx1 + 2, cv::Vec4d(0, 0, 0, 0));
      }
      // Each point adds its share at the start of every run and takes it off after its end.
      // Points are visited in row-major order whatever the bands.
      const int first_row = std::max(0, t0 - L.reach_y);
      auto it = std::lower_bound(L.pixels.begin(), L.pixels.end(), first_row * cols);
      for (; it != L.pixels.end() && *it / cols < t1 + L.reach_y; ++it) {
        const int y = *it / cols, x = *it % cols;
        const Disc& disc = discs[keys.at<uint16_t>(y, x)];
        const cv::Vec3f c = image.at<cv::Vec3f>(y, x);
        const cv::Vec4d v(c[0] * disc.share, c[1] * disc.share, c[2] * disc.share, disc.share);
        const int j0 = std::max(-disc.ry, t0 - y), j1 = std::min(disc.ry, t1 - 1 - y);
        for (int j = j0; j <= j1; ++j) {
          const int h = disc.half[j + disc.ry];
          cv::Vec4d* s = spans.ptr<cv::Vec4d>(y + j);
          s[std::max(0, x - h)] += v;
          s[std::min(cols, x + h + 1)] -= v;
        }
      }
      // Running sums give the layer; it covers its share of what lies behind it.
      for (int ty = t0; ty < t1; ++ty) {
        const cv::Vec4d* s = spans.ptr<cv::Vec4d>(ty);
        cv::Vec4f* a = acc.ptr<cv::Vec4f>(ty);
        double run[4] = {0, 0, 0, 0};
        for (int x = bx0; x <= bx1; ++x) {
          for (int k = 0; k < 4; ++k) run[k] += s[x][k];
          const float alpha = static_cast<float>(run[3]);
          if (alpha <= 1e-7f) continue;
          const float scale = alpha > 1.0f ? 1.0f / alpha : 1.0f;
          const float keep = 1.0f - std::min(alpha, 1.0f);
          for (int k = 0; k < 4; ++k) a[x][k] = a[x][k] * keep + static_cast<float>(run[k]) * scale;
        }
      }
    });
  }
  // Where no layer covers a pixel fully (beside a hole that the image does not show, at the
  // border), its colour is that of what does cover it.
  cv::Mat out(rows, cols, CV_32FC3);
  parallel_bands(rows, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const cv::Vec4f* a = acc.ptr<cv::Vec4f>(y);
      cv::Vec3f* o = out.ptr<cv::Vec3f>(y);
      for (int x = 0; x < cols; ++x)
        o[x] = a[x][3] > 0 ? cv::Vec3f(a[x][0], a[x][1], a[x][2]) / a[x][3] : cv::Vec3f(0, 0, 0);
    }
  });
  return out;
}
