// Forward warp with a soft z-buffer: splat, find the nearest surface per pixel, blend it over
// what lies behind by coverage, then fill what nothing covers.
#include "render/view_warp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/execution.h"
#include "render/hole_fill.h"

namespace {

// Largest whole number not above v, for |v| well inside the int range (no library call).
inline int floor_int(float v) {
  const int i = static_cast<int>(v);
  return v < static_cast<float>(i) ? i - 1 : i;
}

// Splat weights below this reach no pixel.
constexpr float min_weight = 1e-6f;

// What lands on one target pixel: the nearest surface so far (front: splats within the
// tolerance of the largest disparity seen) and everything behind it (back), as weighted sums.
// A splat nearer than the front by more than the tolerance starts a new front and the old
// one joins the back. Sources arrive in row-major order whatever the bands, so every pixel
// makes the same decisions at any thread count.
struct Gather {
  float fmax = -std::numeric_limits<float>::infinity();
  float fw = 0, fd = 0, bw = 0, bd = 0;
  cv::Vec3f fc{0, 0, 0}, bc{0, 0, 0};

  void add(float w, float d, const cv::Vec3f& c, float tolerance) {
    if (d > fmax + tolerance) {
      bw += fw;
      bd += fd;
      bc += fc;
      fw = w;
      fd = w * d;
      fc = w * c;
      fmax = d;
    } else if (d >= fmax - tolerance) {
      fw += w;
      fd += w * d;
      fc += w * c;
      fmax = std::max(fmax, d);
    } else {
      bw += w;
      bd += w * d;
      bc += w * c;
    }
  }
};

}  // namespace

void warp_view(const cv::Mat& image, const cv::Mat& disparity, cv::Vec2d direction,
               const WarpParams& wp, RenderedView& out) {
  CV_Assert(image.type() == CV_32FC3 && disparity.type() == CV_32F && image.size() == disparity.size());
  const int rows = image.rows, cols = image.cols;
  const float wy = static_cast<float>(direction[0]), wx = static_cast<float>(direction[1]);
  // The target rows each source row can reach: its disparities' extremes moved by wy.
  std::vector<float> row_lo(rows), row_hi(rows);
  parallel_bands(rows, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* d = disparity.ptr<float>(y);
      const auto [lo, hi] = std::minmax_element(d, d + cols);
      const float a = y + *lo * wy, b = y + *hi * wy;
      row_lo[y] = std::min(a, b);
      row_hi[y] = std::max(a, b);
    }
  });
  const float tolerance = static_cast<float>(wp.surface_tolerance);

  out.image.create(rows, cols, CV_32FC3);
  out.disparity.create(rows, cols, CV_32F);
  out.covered.create(rows, cols, CV_32F);
  cv::Mat& covered = out.covered;
  parallel_bands(rows, [&](int band0, int band1) {
    // Target rows are gathered a few at a time, so the sums stay in cache.
    constexpr int chunk = 32;
    std::vector<Gather> acc(static_cast<size_t>(chunk) * cols);
    for (int t0 = band0; t0 < band1; t0 += chunk) {
      const int t1 = std::min(band1, t0 + chunk);
      std::fill(acc.begin(), acc.begin() + static_cast<size_t>(t1 - t0) * cols, Gather());
      for (int s = 0; s < rows; ++s) {
        if (row_hi[s] + 1 < t0 || row_lo[s] - 1 >= t1) continue;
        const float* d = disparity.ptr<float>(s);
        const cv::Vec3f* c = image.ptr<cv::Vec3f>(s);
        for (int x = 0; x < cols; ++x) {
          // Bilinear splat over the four pixels around where the source lands.
          const float qy = s + d[x] * wy, qx = x + d[x] * wx;
          const int iy = floor_int(qy), ix = floor_int(qx);
          const float fy = qy - iy, fx = qx - ix;
          const float wys[2] = {1.0f - fy, fy}, wxs[2] = {1.0f - fx, fx};
          for (int a = 0; a < 2; ++a) {
            const int ty = iy + a;
            if (ty < t0 || ty >= t1 || wys[a] < min_weight) continue;
            Gather* row = &acc[static_cast<size_t>(ty - t0) * cols];
            for (int b = 0; b < 2; ++b) {
              const int tx = ix + b;
              const float w = wys[a] * wxs[b];
              if (tx < 0 || tx >= cols || w < min_weight) continue;
              row[tx].add(w, d[x], c[x], tolerance);
            }
          }
        }
      }
      // The surface covers its share of the pixel (at most all of it), what lies behind
      // covers its share of the rest; the colour is that of the covered part alone.
      for (int ty = t0; ty < t1; ++ty) {
        const Gather* row = &acc[static_cast<size_t>(ty - t0) * cols];
        cv::Vec3f* o = out.image.ptr<cv::Vec3f>(ty);
        float* cov = covered.ptr<float>(ty);
        float* z = out.disparity.ptr<float>(ty);
        for (int tx = 0; tx < cols; ++tx) {
          const Gather& g = row[tx];
          const float af = std::min(g.fw, 1.0f);
          const float ab = (1.0f - af) * std::min(g.bw, 1.0f);
          const float total = af + ab;
          cov[tx] = total;
          if (total <= 0) {
            o[tx] = cv::Vec3f(0, 0, 0);
            z[tx] = 0;
            continue;
          }
          cv::Vec3f colour(0, 0, 0);
          if (g.fw > 0) colour += (af / g.fw) * g.fc;
          if (g.bw > 0) colour += (ab / g.bw) * g.bc;
          o[tx] = colour / total;
          z[tx] = af >= ab ? g.fd / g.fw : g.bd / g.bw;
        }
      }
    }
  });
  fill_uncovered(out, direction, wp);
}
