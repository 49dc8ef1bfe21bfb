// The quality mode's outer iterations, decided from the tuning values and the energies
// alone: how long each solve runs and which one damps the finest detail, how widely each
// depth sweep searches and what it matches against, and when the run ends early. The
// driver (quality_driver.cpp) asks these and does nothing else of its own.
#pragma once

#include "quality/quality_depth.h"
#include "quality/quality_params.h"

// Outer iterations are numbered from 0; `last` is the one that ends the run (it may move
// earlier, see last_after). Sweep 0 makes the first depth map, sweep it + 1 re-estimates the
// map after outer iteration it.

// The outer iteration that ends the run if it never stops early: outer_iterations - 1.
int planned_last(const QualityParams& p);

// Conjugate-gradient steps of outer iteration it: the last solve is the longer one.
int solve_steps(int it, int last, const QualityParams& p);

// The tuning values of the solve of outer iteration it: the squared-gradient term damps the
// finest detail, which the last image is better without, but which the depth sweeps between
// the solves need to match against; so only the last solve has it.
QualityParams solve_params(int it, int last, const QualityParams& p);

// Whether the re-estimation after outer iteration it searches the whole disparity range
// again (the first full_sweeps of them: the first map, made from the bicubic image, can be
// off by more than the narrow range), not +- refine_range around the previous map.
bool full_range_sweep(int it, const QualityParams& p);

// What a sweep scores candidates by: the first consistency_sweeps compare the views with each
// other, since the estimate they would match against lacks the detail the views hold.
SweepMatch sweep_match(int sweep, const QualityParams& p);

// The early stop: once an outer iteration (not the first) lowers the energy by less than the
// stop_change share of the energy before it, or raises it, the next one is the last.
// previous: the energy after iteration it - 1 (0: none); now: after iteration it. Returns
// the new last iteration.
int last_after(int it, int last, double previous, double now, const QualityParams& p);
