// Fast point spread function: per output row the taps run in (row offset, column offset)
// order, each one a vectorisable pass over a chunk of the row, so every pixel accumulates
// exactly the products of the plain loop in the same order.
#include <algorithm>
#include <vector>

#include "psf/PSF.h"
#include "core/execution.h"

namespace {

// Floats of one output row handled together; the chunk stays in L1 across all taps.
constexpr int chunk_floats = 1536;

// One output row of `cols` pixels (3 floats each). in_rows[l] is input row y + l - hr, or
// nullptr outside the image; w holds the kernel as floats, row-major.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
void psf_row_fast(const float* const* in_rows, float* __restrict out, int cols, const float* w,
                  int kr, int kc) {
  const int hc = (kc - 1) / 2;
  const int n = 3 * cols;
  std::fill(out, out + n, 0.0f);
  for (int j0 = 0; j0 < n; j0 += chunk_floats) {
    const int j1 = std::min(n, j0 + chunk_floats);
    for (int l = 0; l < kr; ++l) {
      const float* in = in_rows[l];
      if (in == nullptr) continue;
      for (int m = -hc; m <= hc; ++m) {
        const float wt = w[l * kc + m + hc];
        // Output floats whose tap column x + m lies inside the image.
        const int a = std::max(j0, 3 * std::max(0, -m));
        const int b = std::min(j1, 3 * std::min(cols, cols - m));
        const int shift = 3 * m;
        for (int j = a; j < b; ++j) out[j] += in[j + shift] * wt;
      }
    }
  }
}

}  // namespace

void PSF_fast_into(const cv::Mat& src, cv::Mat& out, double width, double height) {
  const cv::Mat k = psf_kernel(width, height);
  const int kr = k.rows, kc = k.cols, hr = (kr - 1) / 2;
  std::vector<float> w(static_cast<size_t>(kr) * kc);
  for (int i = 0; i < kr; ++i)
    for (int j = 0; j < kc; ++j) w[i * kc + j] = static_cast<float>(k.at<double>(i, j));
  const int rows = src.rows, cols = src.cols;
  parallel_bands(rows, [&](int begin, int end) {
    std::vector<const float*> in_rows(kr);
    for (int y = begin; y < end; ++y) {
      for (int l = 0; l < kr; ++l) {
        const int r = y + l - hr;
        in_rows[l] = (r >= 0 && r < rows) ? src.ptr<float>(r) : nullptr;
      }
      psf_row_fast(in_rows.data(), out.ptr<float>(y), cols, w.data(), kr, kc);
    }
  });
}

void PSF_fast(const cv::Mat& src, cv::Mat& dst, double width, double height) {
  // Reuse the caller's image when nothing else shares it (repeated calls then touch no new
  // memory); otherwise, as the plain loop does, replace it by a fresh one.
  const bool reusable = dst.u != nullptr && dst.u->refcount == 1 && dst.u != src.u &&
                        dst.rows == src.rows && dst.cols == src.cols &&
                        dst.type() == CV_32FC3 && dst.dims == 2;
  cv::Mat out = reusable ? dst : cv::Mat(src.rows, src.cols, CV_32FC3);
  PSF_fast_into(src, out, width, height);
  dst = out;
}
