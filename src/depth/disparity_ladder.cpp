// The candidate ladders of the depth searches.
#include "depth/disparity_ladder.h"

#include <cmath>

std::vector<float> disparity_candidates(int min_disparity, int max_disparity,
                                        const Geometry& g) {
  // Adding one step to the stop lets the strict test keep the candidate at max, even when float
  // accumulation leaves d slightly above or below it.
  const float stop = g.full_grid_disparity(max_disparity) + disparity_step;
  std::vector<float> candidates;
  for (float d = g.full_grid_disparity(min_disparity); stop > d; d += disparity_step)
    candidates.push_back(d);
  return candidates;
}

std::vector<double> disparity_ladder(double lo, double hi, double step) {
  std::vector<double> out;
  // The 1e-3 slack keeps hi when the ratio lands just under a whole number; lo 0, hi 1, step 0.1
  // gives n = 10, so 11 rungs.
  const int n = static_cast<int>(std::floor((hi - lo) / step + 1e-3));
  for (int j = 0; j <= n; ++j) out.push_back(lo + j * step);
  return out;
}
