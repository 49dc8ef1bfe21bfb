// From light on the sensor to counts: electrons, shot noise, the well, read noise, stuck
// pixels, the black level, quantisation and clipping.
#include "synth/sensor.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/execution.h"
#include "synth/noise.h"

namespace {

// Salts of the sensor's kinds of noise.
constexpr unsigned long long stuck_salt = 0x3c6ef372fe94f82bULL;
// Separate salts give each kind of noise its own key, so a pixel's shot, read and stuck draws are
// unrelated.
constexpr unsigned long long shot_salt = 0xa54ff53a5f1d36f1ULL;
constexpr unsigned long long read_salt = 0x510e527fade682d1ULL;

// Poisson count of the given mean, drawn from its own stream of hashes.
double poisson(double mean, HashBits bits) {
  // The negated test also returns 0 for a zero, negative or NaN mean, none of which
  // poisson_distribution accepts.
  if (!(mean > 0)) return 0;
  std::poisson_distribution<long long> draw(mean);
  return static_cast<double>(draw(bits));
}

// Seed of one frame's noise: every frame of a seed its own.
unsigned long long frame_seed(unsigned long long seed, int frame) {
  // The frame is added after mixing, so each frame of a seed gets its own keys; stuck pixels key
  // on the bare seed and so stay the same in every frame.
  return mix64(seed) + static_cast<unsigned long long>(frame);
}

}  // namespace

SensorOptions SensorOptions::ideal(int bits) {
  SensorOptions s;
  s.optics = Optics::ideal();
  s.bits = bits;
  s.black = 0;
  s.gain = 1;
  s.read_noise = 0;
  s.shot_noise = false;
  s.full_well = 0;
  s.stuck = 0;
  // With black 0 and gain 1 one electron is one count, so setting both levels to the largest count
  // sends radiance 255 to the top count, e.g. 1023 for 10 bits.
  s.level = s.white_level = s.largest_count();
  return s;
}

double SensorOptions::largest_count() const { return std::ldexp(1.0, bits) - 1; }

double SensorOptions::saturation_electrons() const {
  // Range in electrons above black, capped by the well: the defaults give (1023 - 64) * 2.5 =
  // 2397.5, so the 2300-electron well decides.
  const double range = (largest_count() - black) * gain;
  return full_well > 0 ? std::min(full_well, range) : range;
}

StuckPixel stuck_pixel(const SensorOptions& s, unsigned long long seed, unsigned long long index) {
  StuckPixel p;
  if (!(s.stuck > 0)) return p;
  const unsigned long long h = noise_hash(noise_key(seed, stuck_salt), index);
  const double u = unit_from_hash(h);
  // u is uniform in [0, 1): below stuck the pixel is stuck, the lower half hot and the upper half
  // dead; with stuck 1e-4, u < 5e-5 is hot.
  if (u >= s.stuck) return p;
  if (u < s.stuck / 2) {
    p.kind = StuckPixel::hot;
    // A second hash sets the hot level: at 10 bits and black 64 it runs from 64 + 0.25 * 959 =
    // 303.75 up to just under 1023.
    p.count = s.black + (0.25 + 0.75 * unit_from_hash(mix64(h))) * (s.largest_count() - s.black);
  } else {
    p.kind = StuckPixel::dead;
    p.count = s.black;
  }
  return p;
}

void stuck_pixels(const SensorOptions& s, unsigned long long seed, int rows, int cols,
                  std::vector<cv::Point>& hot, std::vector<cv::Point>& dead) {
  hot.clear();
  dead.clear();
  if (!(s.stuck > 0)) return;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // This is the same index and seed that expose uses, so the lists match the stuck pixels of
      // every frame of that seed and width.
      const StuckPixel p = stuck_pixel(s, seed, static_cast<unsigned long long>(y) * cols + x);
      if (p.kind == StuckPixel::hot) hot.emplace_back(x, y);
      if (p.kind == StuckPixel::dead) dead.emplace_back(x, y);
    }
}

cv::Mat expose(const cv::Mat& light, double electrons_per_unit, const LensletOptics& optics,
               const SensorOptions& s, unsigned long long seed, int frame) {
  const Geometry& g = optics.geometry();
  const int rows = g.sensor_rows, cols = g.sensor_cols;
  CV_Assert(light.empty() || (light.size() == g.sensor_size() && (light.type() == CV_32FC3 || light.type() == CV_32F)));
  const bool colour = light.type() == CV_32FC3;
  const unsigned long long shot_key = noise_key(frame_seed(seed, frame), shot_salt);
  const unsigned long long read_key = noise_key(frame_seed(seed, frame), read_salt);
  const double largest = s.largest_count();
  cv::Mat out(rows, cols, CV_16UC1);
  parallel_bands(rows, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      unsigned short* dst = out.ptr<unsigned short>(y);
      for (int x = 0; x < cols; ++x) {
        const unsigned long long index = static_cast<unsigned long long>(y) * cols + x;
        const StuckPixel stuck = stuck_pixel(s, seed, index);
        double count = stuck.count;
        if (stuck.kind == StuckPixel::none) {
          double mean = 0;
          if (!light.empty()) {
            const double v = colour ? light.ptr<cv::Vec3f>(y)[x][mosaic_channel(y, x)] : light.ptr<float>(y)[x];
            mean = v * electrons_per_unit * optics.vignetting(y, x) * optics.response(y, x);
          }
          // Shot noise comes before the well cap and read noise after it, so the readout can push
          // a full pixel past the well or a dark one below black.
          double e = s.shot_noise ? poisson(mean, HashBits{noise_hash(shot_key, index)}) : mean;
          if (s.full_well > 0) e = std::min(e, s.full_well);
          if (s.read_noise > 0) e += s.read_noise * gaussian_from_hash(noise_hash(read_key, index));
          count = s.black + e / s.gain;
        }
        // Rounding and then clamping to 0..largest also rounds hot counts, e.g. 303.75 to 304.
        dst[x] = static_cast<unsigned short>(std::min(largest, std::max(0.0, std::round(count))));
      }
    }
  });
  return out;
}
