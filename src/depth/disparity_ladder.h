// The disparities a depth search tries, in full-grid columns per view step.
#pragma once

#include <vector>

#include "geometry/geometry.h"

// Distance between the exact search's candidates.
constexpr float disparity_step = 0.25f;

// The exact search's candidates: from min * xscale_f upwards in steps of 0.25 while below
// max * xscale_f + 0.25, accumulated in single precision (20 candidates for -1..1).
std::vector<float> disparity_candidates(int min_disparity, int max_disparity, const Geometry& g);

// The quality mode's sub-pixel ladders: lo, lo + step, ... up to hi (inclusive, within a
// thousandth of a step), each lo + j * step in double precision.
std::vector<double> disparity_ladder(double lo, double hi, double step);
