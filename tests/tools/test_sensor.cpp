// The sensor-level exposures of plenosr-synth --sensor: each effect of the optics and of the
// sensor does what it says and only that, the white through the same optics divides it
// out, the noise has the statistics asked for and is the same for a seed on every thread
// count, and the program writes every file in its format or, refused, nothing.
#include <gtest/gtest.h>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "core/execution.h"
#include "geometry/geometry_file.h"
#include "synth/render.h"
#include "synth/scene.h"
#include "synth/sensor_run.h"
#include "test_support.h"

namespace {

// A unit of a few lenslets whose sensor holds them with a margin.
Geometry small_unit(int lens_rows, int lens_cols) {
  Geometry g = small_geometry(lens_rows, lens_cols);
  const cv::Size s = raw_size_for(g);
  g.sensor_rows = s.height;
  g.sensor_cols = s.width;
  return g;
}

// A unit large enough for the corners to lie far from the centre.
Geometry wide_unit() {
  Geometry g = small_geometry(66, 71);
  g.sensor_rows = 800;
  g.sensor_cols = 1000;
  return g;
}

Texture flat(double v) {
  Texture t;
  t.a = t.b = cv::Vec3d(v, v, v);
  t.grain = 0;
  return t;
}

// Vertical stripes of the given period.
Texture stripes(double period) {
  Texture t;
  t.kind = Texture::stripes;
  t.a = cv::Vec3d(0, 0, 0);
  t.b = cv::Vec3d(255, 255, 255);
  t.scale = period;
  t.grain = 0;
  return t;
}

Scene plane(double d, const Texture& t) {
  Layer L;
  L.d0 = d;
  L.texture = t;
  return Scene({L}, 7);
}

SensorExposure render(const Scene& scene, const Geometry& g, const SensorOptions& s, unsigned long long seed = 1,
                      int whites = 1) {
  SensorRun run;
  run.geometry = g;
  run.sensor = s;
  run.seed = seed;
  run.draft = true;
  run.whites = whites;
  run.ideal_inputs = false;
  return render_sensor_exposure(scene, run);
}

double count(const cv::Mat& m, int y, int x) { return m.at<unsigned short>(y, x); }

// Calls f(y, x) for raw pixel (dy, dx) of the 9 x 9 block (offsets from the rounded
// reference point) of every lenslet whose block and its neighbours lie inside the sensor.
template <class F>
void for_block_pixel(const Geometry& g, int dy, int dx, F f) {
  for (int r = 0; r < g.lens_rows; ++r)
    for (int c = 0; c < g.lens_cols; ++c) {
      const int iy = cvRound(g.lenslet_row(r, c)), ix = cvRound(g.lenslet_col(r, c));
      if (iy - 6 < 0 || ix < 0 || iy + 5 >= g.sensor_rows || ix + 12 >= g.sensor_cols) continue;
      f(iy + dy, ix + dx);
    }
}

struct Stats {
  double mean, variance;
};
Stats stats_of(const std::vector<double>& v) {
  double s = 0, s2 = 0;
  for (double x : v) s += x;
  const double mean = s / v.size();
  for (double x : v) s2 += (x - mean) * (x - mean);
  return {mean, s2 / (v.size() - 1)};
}

// Counts at every block pixel of every lenslet.
std::vector<double> block_counts(const cv::Mat& frame, const Geometry& g) {
  std::vector<double> v;
  for (int i = 0; i < view_count; ++i)
    for_block_pixel(g, view_sample_dy(i), view_sample_dx(i), [&](int y, int x) { v.push_back(count(frame, y, x)); });
  return v;
}

}  // namespace

TEST(SensorFormation, WithEveryEffectOffTheCountsAreTheIdealSamplesScaled) {
  const Geometry g = small_unit(12, 10);
  const Scene scene = make_scene("layers", 3, g);
  RenderOptions ro;
  ro.raw_size = g.sensor_size();
  ro.set_draft();
  const cv::Mat samples = render_view_samples(scene, g, ro);
  struct Case {
    int bits;
    double black, gain, level;
  };
  for (const Case& k : {Case{16, 0, 1, 65535}, Case{12, 64, 2.5, 5000}, Case{10, 64, 2.5, 2300}}) {
    SensorOptions s = SensorOptions::ideal(k.bits);
    s.black = k.black;
    s.gain = k.gain;
    s.level = k.level;
    const SensorExposure x = render(scene, g, s);
    int checked = 0;
    for (int i = 0; i < view_count; ++i)
      for_block_pixel(g, view_sample_dy(i), view_sample_dx(i), [&](int y, int x0) {
        const double want = k.black + samples.at<cv::Vec3f>(y, x0)[mosaic_channel(y, x0)] * k.level / 255.0 / k.gain;
        ASSERT_NEAR(count(x.scene, y, x0), want, 0.5 + 1e-6) << "bits " << k.bits << " at " << y << "," << x0;
        ++checked;
      });
    EXPECT_GT(checked, view_count * g.lens_rows * g.lens_cols / 2);
    // Where no micro-image reaches, the scene and the white read the black level.
    int dark = 0;
    for (int y = 0; y < g.sensor_rows; ++y)
      for (int x0 = 0; x0 < g.sensor_cols; ++x0)
        if (count(x.whites[0], y, x0) == k.black) {
          ASSERT_EQ(count(x.scene, y, x0), k.black);
          ++dark;
        }
    EXPECT_GT(dark, 100);
  }
}

TEST(SensorFormation, PixelsBeyondTheViewsContinueTheViewsDirections) {
  const Geometry g = small_unit(12, 10);
  for (int i = 0; i < view_count; ++i) {
    const ViewDirection a = raw_offset_direction(view_sample_dy(i), view_sample_dx(i), g), b = view_direction(i, g);
    EXPECT_EQ(a.wy, b.wy) << "view " << i;
    EXPECT_EQ(a.wx, b.wx) << "view " << i;
  }
  // Slow stripes on a plane at disparity 2: along a block row the views see a ramp; the
  // pixels just outside the block must continue it, not repeat the outermost view.
  const SensorExposure x = render(plane(2.0, stripes(400)), g, SensorOptions::ideal(16));
  int continued = 0, sloped = 0;
  for_block_pixel(g, -1, 0, [&](int y, int x0) {
    const double v1 = count(x.scene, y, x0 + 1), v2 = count(x.scene, y, x0 + 2), v3 = count(x.scene, y, x0 + 3);
    const double w1 = count(x.scene, y, x0 + 11), w2 = count(x.scene, y, x0 + 10), w3 = count(x.scene, y, x0 + 9);
    for (const auto& [a, b, c] : {std::tuple{v1, v2, v3}, std::tuple{w1, w2, w3}}) {
      if (std::fabs(b - c) < 200) continue;
      ++sloped;
      if ((a - b) * (b - c) > 0 && std::fabs(a - 2 * b + c) < 0.3 * std::fabs(b - c)) ++continued;
    }
  });
  ASSERT_GT(sloped, 20);
  EXPECT_GT(continued, sloped * 9 / 10);
}

TEST(SensorFormation, BlurMixesNeighbouringViewsAndLetsTheGapsIn) {
  const Geometry g = small_unit(12, 10);
  SensorOptions sharp = SensorOptions::ideal(16);
  sharp.optics.aperture = 0.9;
  SensorOptions blurred = sharp;
  blurred.optics.blur = 0.6;

  // Even light: the block's middle keeps its level, its corners next to the gaps lose light.
  const Scene even = plane(0, flat(200));
  const SensorExposure a = render(even, g, sharp), b = render(even, g, blurred);
  double middle_a = 0, middle_b = 0, corner_a = 0, corner_b = 0;
  for_block_pixel(g, -1, 6, [&](int y, int x) {
    middle_a += count(a.scene, y, x);
    middle_b += count(b.scene, y, x);
  });
  for (const auto& [dy, dx] : {std::pair{-5, 2}, std::pair{-5, 10}, std::pair{3, 2}, std::pair{3, 10}})
    for_block_pixel(g, dy, dx, [&](int y, int x) {
      corner_a += count(a.scene, y, x);
      corner_b += count(b.scene, y, x);
    });
  EXPECT_NEAR(middle_b / middle_a, 1.0, 0.002);
  EXPECT_LT(corner_b / corner_a, 0.95);

  // Stripes of period 4 at disparity 2: neighbouring views see opposite phases; the blur
  // pulls each sample towards its neighbours, to about a third of the difference.
  const Scene alternating = plane(2.0, stripes(4));
  const SensorExposure c = render(alternating, g, sharp), d = render(alternating, g, blurred);
  double step_c = 0, step_d = 0;
  for (int dy = -4; dy <= 2; ++dy)
    for (int dx = 3; dx <= 8; ++dx)
      for_block_pixel(g, dy, dx, [&](int y, int x) {
        step_c += std::fabs(count(c.scene, y, x) - count(c.scene, y, x + 1));
        step_d += std::fabs(count(d.scene, y, x) - count(d.scene, y, x + 1));
      });
  EXPECT_GT(step_c, 0);
  EXPECT_LT(step_d / step_c, 0.5);
  EXPECT_GT(step_d / step_c, 0.15);
}

TEST(SensorFormation, ShadingVignettingAndCatsEyesDarkenWhereTheyShouldAndTheWhiteDividesThemOut) {
  const Geometry g = wide_unit();
  SensorOptions s = SensorOptions::ideal(16);
  s.black = 64;
  s.level = 40000;
  s.white_level = 50000;
  s.optics = Optics();  // every effect of the optics at its default
  const SensorExposure x = render(plane(0, flat(128)), g, s);
  const cv::Mat& white = x.whites[0];

  // The white divides every effect of the optics out of an even scene.
  double worst = 0;
  const double want = 128.0 / 255.0 * s.level / s.white_level;
  for (int y = 0; y < g.sensor_rows; ++y)
    for (int x0 = 0; x0 < g.sensor_cols; ++x0) {
      const double w = count(white, y, x0) - s.black;
      if (w < 2000) continue;
      worst = std::max(worst, std::fabs((count(x.scene, y, x0) - s.black) / w / want - 1.0));
    }
  EXPECT_LT(worst, 0.002);

  const LensletOptics optics(g, s.optics);
  auto white_at = [&](double y, double x0) { return count(white, cvRound(y), cvRound(x0)) - s.black; };
  // Shading: a micro-image darkens towards its rim as the model says.
  const int mr = 33, mc = 35;
  const double cy = g.centre_row(mr, mc), cx = g.centre_col(mr, mc);
  const double centre = white_at(cy, cx) / optics.response(cvRound(cy), cvRound(cx));
  for (const auto& [oy, ox] : {std::pair{4, 0}, std::pair{0, -4}, std::pair{3, 3}}) {
    const int y = cvRound(cy) + oy, x0 = cvRound(cx) + ox;
    const double d2 = (y - cy) * (y - cy) + (x0 - cx) * (x0 - cx);
    const double ratio = white_at(y, x0) / optics.response(y, x0) / centre;
    EXPECT_NEAR(ratio, 1.0 - s.optics.shading * d2 / (optics.radius() * optics.radius()), 0.01) << oy << "," << ox;
  }
  // Vignetting: the corner micro-image's centre gets the corner's share of the light.
  const int kr = 62, kc = 68;
  const double ky = g.centre_row(kr, kc), kx = g.centre_col(kr, kc);
  const double corner = white_at(ky, kx) / optics.response(cvRound(ky), cvRound(kx));
  EXPECT_NEAR(corner / centre, optics.vignetting(cvRound(ky), cvRound(kx)), 0.01);
  EXPECT_LT(corner / centre, 0.65);

  // Cat's eyes: the corner micro-image loses its outer side; without them it keeps it.
  auto lit = [&](const cv::Mat& frame, int r, int c, double& centroid_y, double& centroid_x) {
    int n = 0;
    double sy = 0, sx = 0, sw = 0;
    for (int y = cvRound(g.centre_row(r, c)) - 8; y <= cvRound(g.centre_row(r, c)) + 8; ++y)
      for (int x0 = cvRound(g.centre_col(r, c)) - 8; x0 <= cvRound(g.centre_col(r, c)) + 8; ++x0) {
        if (std::hypot(y - g.centre_row(r, c), x0 - g.centre_col(r, c)) > 7.5) continue;
        const double v = (count(frame, y, x0) - s.black) / optics.response(y, x0);
        if (v > 500) ++n;
        sy += v * y, sx += v * x0, sw += v;
      }
    centroid_y = sy / sw - g.centre_row(r, c);
    centroid_x = sx / sw - g.centre_col(r, c);
    return n;
  };
  double my, mx, oy, ox;
  const int middle_lit = lit(white, mr, mc, my, mx), corner_lit = lit(white, kr, kc, oy, ox);
  EXPECT_LT(corner_lit, middle_lit * 0.85);
  EXPECT_LT(oy, my - 0.5);
  EXPECT_LT(ox, mx - 0.5);
  s.optics.cats_eye = 0;
  const SensorExposure open = render(plane(0, flat(128)), g, s);
  EXPECT_NEAR(lit(open.whites[0], kr, kc, oy, ox), middle_lit, middle_lit * 0.05);
}

TEST(SensorNoise, ShotNoiseIsPoissonAndItsVarianceFollowsTheGain) {
  const Geometry g = small_unit(24, 20);
  SensorOptions s = SensorOptions::ideal(16);
  s.shot_noise = true;
  // Two electrons on average at gain 1: the counts are Poisson draws, e^-2 of them 0 and
  // 2 e^-2 of them 1 (a rounded normal deviate would give 0.145 and 0.217).
  s.level = 2.0;
  const std::vector<double> counts = block_counts(render(plane(0, flat(255)), g, s, 4).scene, g);
  ASSERT_GT(counts.size(), 30000u);
  auto share = [&](double v) { return std::count(counts.begin(), counts.end(), v) / static_cast<double>(counts.size()); };
  EXPECT_NEAR(share(0), std::exp(-2.0), 0.006);
  EXPECT_NEAR(share(1), 2 * std::exp(-2.0), 0.008);
  const Stats few = stats_of(counts);
  EXPECT_NEAR(few.mean, 2.0, 0.05);
  EXPECT_NEAR(few.variance, 2.0, 0.1);

  // At gain 4 the counts' variance is the electrons' over 16, growing with the signal.
  s.gain = 4;
  for (double electrons : {1000.0, 4000.0}) {
    s.level = electrons;
    const Stats st = stats_of(block_counts(render(plane(0, flat(255)), g, s, 5).scene, g));
    EXPECT_NEAR(st.mean, electrons / 4, electrons / 4 * 0.01);
    EXPECT_NEAR(st.variance, electrons / 16 + 1.0 / 12, electrons / 16 * 0.06) << electrons << " electrons";
  }
}

TEST(SensorNoise, DarkFrameReadNoiseBlackLevelAndClipping) {
  const Geometry g = small_unit(12, 10);
  SensorOptions s = SensorOptions::ideal(12);
  s.black = 256;
  s.gain = 2;
  s.read_noise = 6;
  const SensorExposure x = render(plane(0, flat(255)), g, s);
  std::vector<double> dark;
  for (int y = 0; y < g.sensor_rows; ++y)
    for (int x0 = 0; x0 < g.sensor_cols; ++x0) dark.push_back(count(x.dark, y, x0));
  const Stats d = stats_of(dark);
  EXPECT_NEAR(d.mean, 256, 0.1);
  EXPECT_NEAR(std::sqrt(d.variance), std::sqrt(9 + 1.0 / 12), 0.1);

  // Far too much light: the well caps the electrons, else the range caps the counts.
  SensorOptions bright = SensorOptions::ideal(10);
  bright.black = 64;
  bright.gain = 2;
  bright.shot_noise = true;
  bright.level = 1e6;
  bright.full_well = 1000;
  for (const double well : {1000.0, 0.0}) {
    bright.full_well = well;
    for (double v : block_counts(render(plane(0, flat(255)), g, bright).scene, g))
      ASSERT_EQ(v, well > 0 ? 64 + 500 : 1023);
  }
}

TEST(SensorNoise, StuckPixelsAtTheirShareTheSameInEveryFrame) {
  const Geometry g = wide_unit();
  SensorOptions s;
  s.stuck = 0.02;
  const SensorExposure x = render(plane(0, flat(180)), g, s, 3, 2);
  const double pixels = static_cast<double>(g.sensor_rows) * g.sensor_cols;
  EXPECT_NEAR(x.hot.size() / pixels, 0.01, 0.0005);
  EXPECT_NEAR(x.dead.size() / pixels, 0.01, 0.0005);
  for (const cv::Point& p : x.hot) {
    const double v = count(x.dark, p.y, p.x);
    ASSERT_GE(v, s.black + 0.25 * (s.largest_count() - s.black) - 0.5);
    for (const cv::Mat* f : {&x.scene, &x.whites[0], &x.whites[1]}) ASSERT_EQ(count(*f, p.y, p.x), v);
  }
  for (const cv::Point& p : x.dead)
    for (const cv::Mat* f : {&x.dark, &x.scene, &x.whites[0], &x.whites[1]}) ASSERT_EQ(count(*f, p.y, p.x), s.black);
  // Elsewhere the dark frame stays within the read noise of the black level.
  int high = 0;
  for (int y = 0; y < g.sensor_rows; ++y)
    for (int x0 = 0; x0 < g.sensor_cols; ++x0) high += count(x.dark, y, x0) > s.black + 6 * s.read_noise / s.gain;
  EXPECT_EQ(high, static_cast<int>(x.hot.size()));
}

TEST(SensorNoise, SameBytesForASeedOnEveryThreadCountOtherNoiseForAnotherSeedOrFrame) {
  const Geometry g = small_unit(12, 10);
  const Scene scene = make_scene("layers", 3, g);
  const SensorOptions s;  // every effect at its default
  const SensorExposure a = render(scene, g, s, 9, 2);
  const int threads = execution().threads;
  execution().threads = 1;
  const SensorExposure one = render(scene, g, s, 9, 2);
  execution().threads = 2;
  const SensorExposure two = render(scene, g, s, 9, 2);
  execution().threads = threads;
  for (const SensorExposure* b : {&one, &two}) {
    EXPECT_TRUE(same_bytes(a.scene, b->scene));
    EXPECT_TRUE(same_bytes(a.whites[1], b->whites[1]));
    EXPECT_TRUE(same_bytes(a.dark, b->dark));
  }
  EXPECT_FALSE(same_bytes(a.whites[0], a.whites[1]));
  const SensorExposure other = render(scene, g, s, 10, 2);
  EXPECT_FALSE(same_bytes(a.scene, other.scene));
  EXPECT_FALSE(same_bytes(a.dark, other.dark));
}

namespace {

std::string synth() { return std::string(PLENOSR_TOOLS_DIR) + "/plenosr-synth"; }

cv::Mat read_unchanged(const std::string& path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

}  // namespace

TEST(SensorFiles, ProgramWritesEveryFileInItsFormat) {
  const std::string dir = make_temp_dir("sensorfiles");
  const Geometry g = small_unit(24, 20);
  write_geometry_file(dir + "/unit.json", g);
  const std::string common = " --draft --seed 3 --geometry " + dir + "/unit.json ";
  std::string out, err;
  ASSERT_EQ(run_command(synth() + " --sensor --whites 2" + common + dir + "/s", &out, &err), 0) << err;
  ASSERT_EQ(run_command(synth() + common + dir + "/i", &out, &err), 0) << err;

  for (const char* f : {"scene", "white-1", "white-2", "dark"}) {
    const cv::Mat m = read_unchanged(dir + "/s/sensor/" + f + ".tiff");
    EXPECT_EQ(m.type(), CV_16UC1) << f;
    EXPECT_EQ(m.size(), g.sensor_size()) << f;
  }
  EXPECT_TRUE(read_geometry_file(dir + "/s/gt/geometry.json") == g);
  // The truth and the idealised inputs are the plain renderer's files, byte for byte.
  for (const char* f : {"gt/centre.pfm", "gt/centre.png", "gt/disparity.pfm", "gt/disparity.png", "gt/scene.txt"})
    EXPECT_EQ(read_text_file(dir + "/s/" + f), read_text_file(dir + "/i/" + f)) << f;
  for (const char* f : {"watch1RGB_WB.tiff", "watch1_WB.tiff"})
    EXPECT_EQ(read_text_file(dir + "/s/ideal/raw/" + f), read_text_file(dir + "/i/raw/" + f)) << f;

  // sensor.json holds the settings used and the stuck pixels, which the frames show.
  cv::FileStorage fs(dir + "/s/gt/sensor.json", cv::FileStorage::READ);
  ASSERT_TRUE(fs.isOpened());
  EXPECT_EQ(static_cast<int>(fs["bits"]), 10);
  EXPECT_EQ(static_cast<double>(fs["black_level_counts"]), 64.0);
  EXPECT_EQ(static_cast<double>(fs["blur_sigma_px"]), SensorOptions().optics.blur);
  const cv::Mat dark = read_unchanged(dir + "/s/sensor/dark.tiff");
  for (const cv::FileNode& p : fs["dead_pixels"]) EXPECT_EQ(dark.at<unsigned short>(int(p[0]), int(p[1])), 64);
  for (const cv::FileNode& p : fs["hot_pixels"]) EXPECT_GT(dark.at<unsigned short>(int(p[0]), int(p[1])), 64 + 200);

  // --ideal-sensor at 16 bits: the counts are the idealised mosaic times 257.
  ASSERT_EQ(run_command(synth() + " --sensor --ideal-sensor --bits 16 --no-ideal" + common + dir + "/z", &out, &err), 0)
      << err;
  EXPECT_NE(run_command("test -e " + dir + "/z/ideal"), 0);
  const cv::Mat z = read_unchanged(dir + "/z/sensor/scene.tiff"), raw = read_unchanged(dir + "/i/raw/watch1_WB.tiff");
  int checked = 0;
  for (int i = 0; i < view_count; ++i)
    for_block_pixel(g, view_sample_dy(i), view_sample_dx(i), [&](int y, int x) {
      ASSERT_NEAR(z.at<unsigned short>(y, x) / 257.0, raw.at<uchar>(y, x), 0.5 + 1.0 / 514);
      ++checked;
    });
  EXPECT_GT(checked, 10000);
  // An effect given beside --ideal-sensor is switched back on.
  ASSERT_EQ(run_command(synth() + " --sensor --ideal-sensor --bits 16 --shot-noise --no-ideal" + common + dir + "/p", &out, &err), 0)
      << err;
  EXPECT_FALSE(same_bytes(read_unchanged(dir + "/p/sensor/scene.tiff"), z));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SensorFiles, RefusalsAreOneLineWithTheirStatusAndWriteNothing) {
  const std::string dir = make_temp_dir("sensorrefused");
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"--sensor --bits 8", exit_usage, "--bits: expected 10 to 16 with --sensor, found 8"},
      {"--sensor --bits 10 --black 1023", exit_usage, "--black: expected a level below the largest sample"},
      {"--sensor --whites 0", exit_usage, "--whites"},
      {"--sensor --response 1,1", exit_usage, "--response"},
      {"--sensor --white-level 2400", exit_usage, "--white-level: expected a white below saturation"},
      {"--gain 3", exit_usage, "--gain"},
      {"--sensor --white", exit_usage, "--white"},
      {"--sensor --scene nothing", exit_usage, "--scene: expected layers, slant or fine, found 'nothing'"},
  };
  std::string out, err;
  for (const Case& c : cases) {
    EXPECT_EQ(run_command(synth() + " " + c.args + " " + dir + "/out", &out, &err), c.status) << c.args;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.args << ": " << err;
    EXPECT_NE(run_command("test -e " + dir + "/out"), 0) << c.args;
  }
  // An output root that is a file: status 4 before anything is rendered.
  write_text_file(dir + "/file", "x");
  EXPECT_EQ(run_command(synth() + " --sensor " + dir + "/file", &out, &err), exit_output);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(read_text_file(dir + "/file"), "x");
  std::system(("rm -rf '" + dir + "'").c_str());
}
