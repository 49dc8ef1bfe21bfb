// Random numbers drawn from hashes of (seed, salt, index): the noise of a pixel depends on
// the seed, the kind of noise (the salt) and the pixel's index alone, never on the order in
// which pixels are visited or on the thread count.
#pragma once

#include <cmath>

#include "synth/scene.h"

// Key of one stream of noise: the seed mixed with a salt naming the kind of noise.
inline unsigned long long noise_key(unsigned long long seed, unsigned long long salt) {
  return mix64(seed ^ salt);
}

// Hash of element `index` of the stream with that key.
inline unsigned long long noise_hash(unsigned long long key, unsigned long long index) {
  return mix64(key + index);
}

// Standard normal deviate from one hash by the Box-Muller transform (the hash and its remix
// are the two uniform numbers).
inline double gaussian_from_hash(unsigned long long h) {
  const double u1 = 1.0 - unit_from_hash(h);  // (0, 1]
  const double u2 = unit_from_hash(mix64(h));
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// Uniform random bits from consecutive hashes of one key: a generator for the standard
// library's distributions whose whole state is (key, count), so one pixel's draws can be
// replayed alone.
struct HashBits {
  using result_type = unsigned long long;
  unsigned long long key = 0, count = 0;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~0ULL; }
  result_type operator()() { return mix64(key + count++); }
};
