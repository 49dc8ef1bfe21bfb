// White exposure rendering: the flat field's light through the unit's optics, scaled into
// the sample range, with read noise.
#include "synth/white.h"

#include <algorithm>
#include <cmath>

#include "core/execution.h"
#include "synth/noise.h"

cv::Mat render_white(const Geometry& g, const WhiteOptions& o) {
  const int rows = g.sensor_rows, cols = g.sensor_cols;
  // The largest sample, 2^bits - 1; 8 bits give 255 and 10 bits give 1023.
  const double range = std::ldexp(1.0, o.bits) - 1;
  const LensletOptics optics(g, o.optics);
  // Called with no radiance function; only the white light is used.
  const cv::Mat light = sensor_light(optics, nullptr).white;

  cv::Mat out(rows, cols, o.bits <= 8 ? CV_8UC1 : CV_16UC1);
  // The noise is given in 8-bit units and scaled to the sample range: a noise of 2 at 10 bits
  // becomes 2 × 1023 / 255, about 8.02.
  const double noise = o.noise * range / 255.0;
  // The key depends only on the seed and a fixed constant, so the same seed always reproduces the
  // same noise.
  const unsigned long long key = noise_key(o.seed, 0xbb67ae8584caa73bULL);
  parallel_bands(rows, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* src = light.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        const double vignette = optics.vignetting(y, x);
        // For example, with range 255, black 0, peak 0.85 and vignetting, response and light all
        // 1, the value is 216.75, which rounds to 217.
        double v = o.black + (range - o.black) * o.peak * vignette * optics.response(y, x) * src[x];
        // The hash index y × cols + x is unique to each pixel and is computed in 64 bits, so each
        // pixel's noise does not depend on how parallel_bands splits the rows.
        if (noise > 0) v += noise * gaussian_from_hash(noise_hash(key, static_cast<unsigned long long>(y) * cols + x));
        // Rounds, then clamps to [0, range], so noise or a high black level cannot wrap around in
        // the integer sample type.
        const double q = std::min(range, std::max(0.0, std::round(v)));
        if (o.bits <= 8)
          out.at<uchar>(y, x) = static_cast<uchar>(q);
        else
          out.at<unsigned short>(y, x) = static_cast<unsigned short>(q);
      }
    }
  });
  return out;
}
