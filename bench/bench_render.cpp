// The renderer's kernels on a full-size image and disparity map: a new viewpoint (forward
// warp and hole filling), a refocus, and the 8-bit PNG encoding of one animation frame.
#include <benchmark/benchmark.h>

#include "core/execution.h"
#include "io/image_encoding.h"
#include "render/refocus.h"
#include "render/view_warp.h"
#include "test_support.h"

namespace {

// The image and disparity map that every benchmark below reads and never modifies.
struct Input {
  cv::Mat image, disparity;
};

// Built on the first call only: the image is a full-size three-channel float image filled
// uniformly in [0, 255) from a generator seeded with 1, and the disparity map comes from
// realistic_depth with seed 3, so every run times the same pixels.
const Input& input() {
  static const Input in = [] {
    const Geometry g;
    Input in;
    in.image.create(g.high_y, g.high_x, CV_32FC3);
    cv::RNG rng(1);
    rng.fill(in.image, cv::RNG::UNIFORM, 0.0, 255.0);
    in.disparity = realistic_depth(g, 3);
    return in;
  }();
  return in;
}

void BM_View(benchmark::State& state) {
  // The argument sets the shared thread count, and the line after the loop puts it back to 0 so
  // that later benchmarks do not inherit it.
  execution().threads = static_cast<int>(state.range(0));
  const Geometry g;
  for (auto _ : state) {
    const RenderedView v = render_viewpoint(input().image, input().disparity, Viewpoint{1.0, 7.0}, g);
    benchmark::DoNotOptimize(v.image.data);
  }
  execution().threads = 0;
}
// Each kernel runs with 1 and 2 threads; the process's CPU time covers every thread, while the
// reported time is wall time.
BENCHMARK(BM_View)->ArgNames({"threads"})->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Refocus(benchmark::State& state) {
  execution().threads = static_cast<int>(state.range(0));
  const Geometry g;
  RefocusParams p;
  p.focus = 0.5;
  for (auto _ : state) {
    const cv::Mat out = refocus(input().image, input().disparity, p, g);
    benchmark::DoNotOptimize(out.data);
  }
  execution().threads = 0;
}
BENCHMARK(BM_Refocus)->ArgNames({"threads"})->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The 8-bit conversion runs once, before the loop, so only the PNG encoding is timed; bytes and
// scratch are reused from one iteration to the next.
void BM_FramePng(benchmark::State& state) {
  cv::Mat eight, scratch;
  eight_bit_image(input().image, eight);
  std::vector<uchar> bytes;
  for (auto _ : state) {
    encode_image(".png", eight, bytes, scratch);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_FramePng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
