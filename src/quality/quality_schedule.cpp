// The per-iteration decisions of the quality mode's driver.
#include "quality/quality_schedule.h"

int planned_last(const QualityParams& p) { return p.outer_iterations - 1; }

int solve_steps(int it, int last, const QualityParams& p) {
  return it == last ? p.final_steps : p.solver_steps;
}

QualityParams solve_params(int it, int last, const QualityParams& p) {
  QualityParams solve = p;
  // Only the last solve keeps smooth_weight: with outer_iterations 4, last is 3, and iterations 0
  // to 2 solve with it set to 0.
  if (it != last) solve.smooth_weight = 0;
  return solve;
}

bool full_range_sweep(int it, const QualityParams& p) { return it < p.full_sweeps; }

SweepMatch sweep_match(int sweep, const QualityParams& p) {
  return sweep < p.consistency_sweeps ? SweepMatch::consistency : SweepMatch::estimate;
}

int last_after(int it, int last, double previous, double now, const QualityParams& p) {
  // Example: previous 1000, now 999, stop_change 0.002 gives a drop of 1, below 2, so iteration it
  // + 1 becomes last. A rise gives a negative drop and stops too.
  if (it > 0 && it < last && previous > 0 && previous - now < p.stop_change * previous) return it + 1;
  return last;
}
