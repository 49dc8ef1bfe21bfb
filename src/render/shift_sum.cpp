// Shift-and-sum of the views at one disparity.
#include "render/shift_sum.h"

#include <cmath>
#include <vector>

#include "core/execution.h"

// A negative aperture takes every view. Otherwise a view is taken when its offset lies within the
// circle, with 1e-9 of slack so that offsets exactly on it survive rounding. At aperture 1, an
// offset of (1, 0) is taken and an offset of (1, 1) is not.
bool view_in_aperture(int i, double aperture) {
  if (aperture < 0) return true;
  const double vy = view_offset_y(i), vx = view_offset_x(i);
  return vy * vy + vx * vx <= aperture * aperture + 1e-9;
}

cv::Mat shift_and_sum(const cv::Mat* views, const cv::Mat* masks, double focus, double aperture,
                      const Geometry& g) {
  const int rows = g.low_y, cols = g.low_x;
  const double ys = g.yscale(), xs = g.xscale();
  std::vector<int> taken;
  for (int i = 0; i < view_count; ++i)
    if (view_in_aperture(i, aperture)) taken.push_back(i);
  cv::Mat out(rows, cols, CV_32FC3, cv::Scalar::all(0));
  // Each band has its own sum and weight buffers and writes only its own output rows, so bands
  // share no mutable state.
  parallel_bands(rows, [&](int k0, int k1) {
    std::vector<double> sum(static_cast<size_t>(cols) * 3), weight(sum.size());
    for (int k = k0; k < k1; ++k) {
      std::fill(sum.begin(), sum.end(), 0.0);
      std::fill(weight.begin(), weight.end(), 0.0);
      for (int i : taken) {
        // A point at disparity `focus` that the centre view shows at view pixel (k, n) lies
        // in view i at (k, n) plus its displacement, in view pixels.
        const double ty = k + disparity_rows(focus, view_offset_y(i), g) / ys;
        const double dx = disparity_cols(focus, view_offset_x(i)) / xs;
        // The sample point is split bilinearly over its four neighbours: tx = 3.25 gives ix = 3,
        // fx = 0.25, weight 0.75 to column 3 and 0.25 to column 4.
        const int iy = static_cast<int>(std::floor(ty));
        const double fy = ty - iy;
        for (int n = 0; n < cols; ++n) {
          const double tx = n + dx;
          const int ix = static_cast<int>(std::floor(tx));
          const double fx = tx - ix;
          for (int a = 0; a < 2; ++a) {
            const int y = iy + a;
            if (y < 0 || y >= rows) continue;
            const uchar* m = masks[i].ptr<uchar>(y);
            const cv::Vec3b* v = views[i].ptr<cv::Vec3b>(y);
            for (int b = 0; b < 2; ++b) {
              const int x = ix + b;
              // The mask value is the one channel that view pixel contributes to. Values of 3 or
              // more and neighbours outside the view add nothing.
              if (x < 0 || x >= cols || m[x] >= 3) continue;
              const double w = (a ? fy : 1 - fy) * (b ? fx : 1 - fx);
              sum[n * 3 + m[x]] += w * v[x][m[x]];
              weight[n * 3 + m[x]] += w;
            }
          }
        }
      }
      cv::Vec3f* o = out.ptr<cv::Vec3f>(k);
      // Dividing by the weight gathered renormalises points whose neighbours partly fall outside
      // or are masked. A channel with no weight keeps the 0 the output started with.
      for (int n = 0; n < cols; ++n)
        for (int c = 0; c < 3; ++c)
          if (weight[n * 3 + c] > 1e-9) o[n][c] = static_cast<float>(sum[n * 3 + c] / weight[n * 3 + c]);
    }
  });
  return out;
}
