// The quality mode's kernels on a full-size random exposure with a speckled disparity map:
// the per-view disparity maps, the forward model, its adjoint, one solver step and one
// depth-sweep candidate of either kind. Argument: threads (0 = every core).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/execution.h"
#include "geometry/geometry.h"
#include "quality/quality_aggregate.h"
#include "quality/quality_costs.h"
#include "quality/quality_model.h"
#include "quality/quality_solver.h"
#include "test_support.h"

namespace {

// Views, masks, bicubic first estimate and a model set to a realistic map, built once.
struct Inputs {
  TestViews e = random_views(Geometry(), 5);
  cv::Mat depth = realistic_depth(Geometry(), 6);
  SubpixelModel model{Geometry(), e.views.data(), e.masks.data()};
  Inputs() { model.set_depth(depth); }
};
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void set_threads(benchmark::State& state) { execution().threads = static_cast<int>(state.range(0)); }

template <class Body>
void timed(benchmark::State& state, Body&& body) {
  set_threads(state);
  for (auto _ : state) body();
  execution() = Execution();
}

void BM_quality_set_depth(benchmark::State& state) {
  const Inputs& in = inputs();
  SubpixelModel m(Geometry(), in.e.views.data(), in.e.masks.data());
  timed(state, [&] { m.set_depth(in.depth); });
}

void BM_quality_forward(benchmark::State& state) {
  const Inputs& in = inputs();
  std::vector<cv::Mat> out;
  timed(state, [&] {
    in.model.apply(in.e.estimate, out);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_quality_adjoint(benchmark::State& state) {
  const Inputs& in = inputs();
  std::vector<cv::Mat> r;
  in.model.residual(in.e.estimate, r);
  cv::Mat back;
  timed(state, [&] {
    in.model.apply_adjoint(r, back);
    benchmark::DoNotOptimize(back.data);
  });
}

// One conjugate-gradient step from the bicubic estimate, with the renewal of the weights
// before it and the energy after it, as a solve of one step runs.
void BM_quality_solver_step(benchmark::State& state) {
  const Inputs& in = inputs();
  const QualityParams p;
  timed(state, [&] {
    state.PauseTiming();
    cv::Mat u = in.e.estimate.clone();
    state.ResumeTiming();
    benchmark::DoNotOptimize(solve_quality(in.model, u, p, 1, [](int) {}).total());
  });
}

// One candidate of a sweep: its costs, then their aggregation. Second argument: 0 the
// samples against the blurred estimate, 1 the views' agreement.
void BM_quality_sweep_candidate(benchmark::State& state) {
  const Inputs& in = inputs();
  const QualityParams p;
  set_threads(state);
  const cv::Mat& blurred = in.e.estimate;  // the costs do not care whether it is blurred
  const EdgeAwareFilter filter(blurred, p.window_radius, p.guide_sigma);
  EstimateCost against_estimate(in.model, blurred, static_cast<float>(p.cost_cap * p.cost_cap));
  ConsistencyCost agreement(in.model, blurred);
  MatchCost& cost_of = state.range(1) == 0 ? static_cast<MatchCost&>(against_estimate) : agreement;
  cv::Mat cost(high_y, high_x, CV_32F), count(high_y, high_x, CV_32F);
  timed(state, [&] {
    cost_of(0.3, cost, count);
    filter.apply(cost, count);
    benchmark::DoNotOptimize(cost.data);
  });
  state.SetLabel(state.range(1) == 0 ? "against the estimate" : "views' agreement");
}

#define QUALITY_BENCH(name)                                                          \
  BENCHMARK(name)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond) \
      ->MeasureProcessCPUTime()->UseRealTime()
QUALITY_BENCH(BM_quality_set_depth);
QUALITY_BENCH(BM_quality_forward);
QUALITY_BENCH(BM_quality_adjoint);
QUALITY_BENCH(BM_quality_solver_step);
BENCHMARK(BM_quality_sweep_candidate)
    ->ArgNames({"threads", "agreement"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
