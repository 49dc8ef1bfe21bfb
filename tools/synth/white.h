// White (flat-field) exposure of a camera unit with a plain sample model: the light of the
// unit's optics (synth/optics.h) scaled to a share of the sample range above a black level,
// with Gaussian read noise. The sensor-level white of plenosr-synth --sensor is in
// synth/sensor.h.
#pragma once

#include <opencv2/core.hpp>

#include "geometry/geometry.h"
#include "synth/optics.h"

struct WhiteOptions {
  int bits = 8;            // 8: 8-bit samples; 9 to 16: 16-bit file, samples up to 2^bits - 1
  double black = 0;        // black level, in sample units
  double peak = 0.85;      // centre micro-image brightness above black, share of the range
  double noise = 0;        // read-noise standard deviation, 8-bit units (scaled with bits)
  Optics optics = sharp(); // the unit's optics; unblurred unless asked
  unsigned long long seed = 1;  // noise seed

  static Optics sharp() {
    Optics o;
    o.blur = 0;
    return o;
  }
};

// The exposure: CV_8UC1 for 8 bits, else CV_16UC1; the sensor size of g.
cv::Mat render_white(const Geometry& g, const WhiteOptions& o);
