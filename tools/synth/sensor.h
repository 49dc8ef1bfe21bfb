// The sensor of a camera unit: light through the unit's optics becomes electrons (shot
// noise), the pixel's well caps them, the readout adds read noise and the black level, a few
// pixels are stuck, and the converter quantises to the sample range and clips.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "synth/optics.h"

struct SensorOptions {
  Optics optics;                // the optics in front of the sensor
  int bits = 10;                // sample range 0 .. 2^bits - 1 (10 to 16; stored as 16-bit)
  double black = 64;            // black level, counts
  double gain = 2.5;            // electrons per count
  double read_noise = 3;        // standard deviation of the readout, electrons (0: none)
  bool shot_noise = true;       // electrons drawn by Poisson statistics (false: their mean)
  double full_well = 2300;      // electrons a pixel holds at most (0: no limit)
  double stuck = 1e-4;          // share of stuck pixels, half of them hot, half dead (0: none)
  double level = 2300;          // scene: electrons of radiance 255 at the centre of the
                                // sensor's central micro-image, filter response 1
  double white_level = 1900;    // white: electrons at that place

  // Every effect off, the chosen range kept: ideal optics, no black level, one electron per
  // count, radiance 255 (and the white) at the largest count, no noise, no limits.
  static SensorOptions ideal(int bits);
  double largest_count() const;  // 2^bits - 1
  // Electrons of the brightest pixel that neither the well nor the range clips.
  double saturation_electrons() const;
};

// A pixel stuck at one count in every frame of the sensor: hot ones between a quarter of the
// range and its top, dead ones at the black level.
struct StuckPixel {
  enum Kind { none, hot, dead } kind = none;
  double count = 0;
};
// Whether pixel `index` (row * columns + column) is stuck; the same for every frame of a seed.
StuckPixel stuck_pixel(const SensorOptions& s, unsigned long long seed, unsigned long long index);
// Positions (row, column) of the stuck pixels of each kind over a sensor of rows x cols.
void stuck_pixels(const SensorOptions& s, unsigned long long seed, int rows, int cols,
                  std::vector<cv::Point>& hot, std::vector<cv::Point>& dead);

// One frame as the sensor records it: CV_16UC1 counts, black level included, the size of
// `optics`' sensor. light is the light on the sensor through the optics, blurred: CV_32FC3
// (BGR; each pixel reads its mosaic channel), CV_32F (the same in every channel) or empty (a
// dark frame). A pixel's mean electrons are light x electrons_per_unit x vignetting x filter
// response. `frame` tells the frames of one seed apart: each has its own noise, all the
// same stuck pixels.
cv::Mat expose(const cv::Mat& light, double electrons_per_unit, const LensletOptics& optics,
               const SensorOptions& s, unsigned long long seed, int frame);
