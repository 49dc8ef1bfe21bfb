// The quality mode's outer iterations: what each one does with the default tuning values and
// when the energies end the run early. The command-line tests check that a run follows it.
#include <gtest/gtest.h>

#include <vector>

#include "quality/quality_schedule.h"

namespace {

// What one outer iteration did: its solve and the re-estimation after it.
struct Done {
  int steps;
  double smooth;
  bool full;
  SweepMatch match;
  bool operator==(const Done& o) const {
    return steps == o.steps && smooth == o.smooth && full == o.full && match == o.match;
  }
};

// The iterations a run goes through when iteration it ends with energy[it], asking the
// schedule as the driver does.
std::vector<Done> run_through(const QualityParams& p, const std::vector<double>& energy) {
  std::vector<Done> done;
  double previous = 0;
  for (int it = 0, last = planned_last(p); it <= last; ++it) {
    done.push_back({solve_steps(it, last, p), solve_params(it, last, p).smooth_weight,
                    full_range_sweep(it, p), sweep_match(it + 1, p)});
    last = last_after(it, last, previous, energy.at(it), p);
    previous = energy.at(it);
  }
  return done;
}

std::vector<int> steps_of(const std::vector<Done>& done) {
  std::vector<int> steps;
  for (const Done& d : done) steps.push_back(d.steps);
  return steps;
}

constexpr SweepMatch estimate = SweepMatch::estimate;

}  // namespace

// Four outer iterations of 8, 8, 8 and 24 steps; only the last solve damps the finest detail;
// the first map by the views' agreement, the first re-estimation over the whole range again,
// every later one narrow and against the estimate.
TEST(QualitySchedule, DefaultRun) {
  const QualityParams p;
  EXPECT_EQ(sweep_match(0, p), SweepMatch::consistency);
  const std::vector<Done> expected = {
      {8, 0.0, true, estimate}, {8, 0.0, false, estimate}, {8, 0.0, false, estimate}, {24, 0.01, false, estimate}};
  EXPECT_EQ(run_through(p, {100, 80, 70, 65}), expected);
  // Everything else is the tuning values as given.
  const QualityParams solve = solve_params(planned_last(p), planned_last(p), p);
  EXPECT_EQ(solve.tv_weight, p.tv_weight);
  EXPECT_EQ(solve.chroma_weight, p.chroma_weight);
  EXPECT_EQ(solve.robust_scale, p.robust_scale);
}

// The counts of full-range and views'-agreement sweeps are counts from the first sweep.
TEST(QualitySchedule, SweepCountsFromTheFirst) {
  QualityParams p;
  p.full_sweeps = 2;
  p.consistency_sweeps = 2;
  EXPECT_TRUE(full_range_sweep(0, p));
  EXPECT_TRUE(full_range_sweep(1, p));
  EXPECT_FALSE(full_range_sweep(2, p));
  EXPECT_EQ(sweep_match(1, p), SweepMatch::consistency);  // the re-estimation after iteration 0
  EXPECT_EQ(sweep_match(2, p), SweepMatch::estimate);
  p.full_sweeps = 0;
  p.consistency_sweeps = 0;
  EXPECT_FALSE(full_range_sweep(0, p));
  EXPECT_EQ(sweep_match(0, p), SweepMatch::estimate);
}

// Once an iteration lowers the energy by less than the stop share (or raises it), the next
// one is the last and takes the last solve; the first iteration has nothing to compare with.
TEST(QualitySchedule, EarlyStop) {
  QualityParams p;
  p.outer_iterations = 6;
  p.stop_change = 0.01;
  struct Case {
    std::vector<double> energy;
    std::vector<int> steps;
  };
  const std::vector<Case> cases = {
      {{100, 80, 70, 65, 62, 61}, {8, 8, 8, 8, 8, 24}},     // every drop above 1 %
      {{100, 99.5, 99, 98, 97, 96}, {8, 8, 24}},            // 0.5 % at iteration 1
      {{100, 90, 89.5, 80, 70, 60}, {8, 8, 8, 24}},         // 0.56 % at iteration 2
      {{100, 90, 95, 80, 70, 60}, {8, 8, 8, 24}},           // a rise
      {{100, 90, 90, 80, 70, 60}, {8, 8, 8, 24}},           // no change
      {{1000, 995, 990, 985, 980, 975}, {8, 8, 24}},        // a share, not an amount
      {{100, 20, 19.5, 19, 18, 17}, {8, 8, 8, 8, 8, 24}},   // a share of the energy before
      {{100, 80, 70, 60, 50, 49.9}, {8, 8, 8, 8, 8, 24}},   // at the last: nothing left to stop
      {{100, 80, 70, 60, 59.9, 50}, {8, 8, 8, 8, 8, 24}},   // one before the last: the last anyway
  };
  for (const Case& c : cases) {
    const std::vector<Done> done = run_through(p, c.energy);
    EXPECT_EQ(steps_of(done), c.steps) << c.energy[1] << " " << c.energy[2];
    EXPECT_EQ(done.back().smooth, p.smooth_weight);
    for (size_t it = 0; it + 1 < done.size(); ++it) EXPECT_EQ(done[it].smooth, 0.0);
  }
  p.stop_change = 0;  // only a rise stops
  EXPECT_EQ(steps_of(run_through(p, {100, 100, 100, 100, 100, 100})).size(), 6u);
  EXPECT_EQ(steps_of(run_through(p, {100, 90, 90.5, 80, 70, 60})).size(), 4u);
}
