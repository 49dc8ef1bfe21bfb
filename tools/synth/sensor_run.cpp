// The --sensor run: render, then write.
#include "synth/sensor_run.h"

#include <chrono>

#include "core/errors.h"
#include "core/files.h"
#include "core/textformat.h"
#include "core/timings.h"
#include "geometry/geometry_file.h"
#include "io/output_tree.h"
#include "synth/exposure_files.h"
#include "synth/optics.h"
#include "synth/scene.h"

namespace {

// Elapsed seconds on the monotonic clock, so the render and write times logged at the end are
// unaffected by wall-clock changes.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Writes each point row first, as [y, x], with ", " before every item but the first; for example
// points (x 5, y 2) and (x 0, y 7) give "[[2, 5], [7, 0]]", and no points give "[]".
std::string points_json(const std::vector<cv::Point>& points) {
  std::string s = "[";
  for (size_t i = 0; i < points.size(); ++i)
    s += strformat("%s[%d, %d]", i == 0 ? "" : ", ", points[i].y, points[i].x);
  return s + "]";
}

}  // namespace

// Appends one line per key in a fixed order. Each num() line ends in a comma, so dead_pixels, the
// only line without one, must stay last for the object to close correctly. Whole values such as
// the sensor size also pass through %.17g, which prints them without a fraction and lets every
// double read back exactly.
std::string sensor_json(const SensorRun& run, const std::vector<cv::Point>& hot, const std::vector<cv::Point>& dead) {
  const SensorOptions& s = run.sensor;
  const Optics& o = s.optics;
  const Geometry& g = run.geometry;
  std::string j = "{\n";
  auto num = [&](const char* key, double v) { j += strformat("  \"%s\": %.17g,\n", key, v); };
  j += strformat("  \"scene\": \"%s\",\n  \"seed\": %llu,\n", run.scene_name.c_str(), run.seed);
  j += strformat("  \"draft\": %s,\n", run.draft ? "true" : "false");
  num("sensor_width", g.sensor_cols);
  num("sensor_height", g.sensor_rows);
  num("bits", s.bits);
  num("largest_count", s.largest_count());
  num("black_level_counts", s.black);
  num("gain_electrons_per_count", s.gain);
  num("full_well_electrons", s.full_well);
  num("read_noise_electrons", s.read_noise);
  j += strformat("  \"shot_noise\": %s,\n", s.shot_noise ? "true" : "false");
  num("scene_level_electrons", s.level);
  num("white_level_electrons", s.white_level);
  num("whites", run.whites);
  num("micro_image_diameter_share", o.aperture);
  // The radius is not stored in the options; it is derived by building the same LensletOptics that
  // rendering uses from the geometry and the optics.
  num("micro_image_radius_px", LensletOptics(g, o).radius());
  num("shading_share", o.shading);
  num("cats_eye_share", o.cats_eye);
  num("corner_level_share", o.corner_level);
  num("blur_sigma_px", o.blur);
  num("response_blue", o.response[0]);
  num("response_green", o.response[1]);
  num("response_red", o.response[2]);
  num("stuck_share", s.stuck);
  num("ideal_inputs_noise", run.ideal_noise);
  j += "  \"hot_pixels\": " + points_json(hot) + ",\n";
  j += "  \"dead_pixels\": " + points_json(dead) + "\n}\n";
  return j;
}

// The order matters. The view samples are rendered once and feed both the idealised inputs and the
// light on the sensor, and they are released before the frames are exposed. Every frame shares
// run.seed, and the frame number passed to expose() keeps their noise apart: 0 for the scene, k
// for white k, dark_frame for the dark frame.
SensorExposure render_sensor_exposure(const Scene& scene, const SensorRun& run) {
  const Geometry& g = run.geometry;
  const SensorOptions& s = run.sensor;
  SensorExposure e;
  RenderOptions ro;
  ro.raw_size = g.sensor_size();
  ro.seed = run.seed;
  ro.noise_sigma = run.ideal_noise;
  if (run.draft) ro.set_draft();
  ScopedTiming samples_time("view samples");
  cv::Mat samples = render_view_samples(scene, g, ro);
  if (run.ideal_inputs) quantise_exposure(samples, ro, e.ideal_rgb, e.ideal_raw);
  samples_time.stop();
  ScopedTiming truth_time("truth");
  render_truth(scene, g, ro, e.truth_colour, e.truth_disparity);
  truth_time.stop();

  ScopedTiming light_time("light on the sensor");
  const LensletOptics optics(g, s.optics);
  // Captures samples by reference, so this function may only be called until samples is released
  // after sensor_light returns.
  const RadianceFn radiance = [&](int r, int c, int y, int x) {
    return micro_image_radiance(scene, g, ro, samples, r, c, y, x);
  };
  SensorLight light = sensor_light(optics, &radiance);
  samples.release();
  light_time.stop();

  ScopedTiming frames_time("sensor frames");
  // level is electrons at scene radiance 255, so the scale passed is electrons per unit of 8-bit
  // radiance; a level of 510 gives 2.
  e.scene = expose(light.scene, s.level / 255.0, optics, s, run.seed, 0);
  light.scene.release();
  // Whites are numbered from 1 so that none shares frame number 0 with the scene; white k is
  // stored at whites[k - 1].
  for (int k = 1; k <= run.whites; ++k) e.whites.push_back(expose(light.white, s.white_level, optics, s, run.seed, k));
  // An empty light image with scale 0 gives a frame with no signal, only the sensor's offset and
  // noise.
  e.dark = expose(cv::Mat(), 0, optics, s, run.seed, dark_frame);
  // Stuck pixels are drawn from the same seed, so one run always reports the same hot and dead
  // positions.
  stuck_pixels(s, run.seed, g.sensor_rows, g.sensor_cols, e.hot, e.dead);
  return e;
}

// Directories are created and checked before the render, so an unwritable root fails fast. Every
// file is then staged between begin_result and commit, and files are listed as written only after
// commit.
void write_sensor_exposure(const SensorRun& run, Output& out, const std::function<void()>& commit,
                           std::ostream& log) {
  const auto start = std::chrono::steady_clock::now();
  // Every directory first: an output root that cannot be written fails before the render.
  out.make_dirs("sensor/");
  out.make_dirs("gt/");
  out.check_writable("sensor/");
  if (run.ideal_inputs) out.make_dirs("ideal/raw/");
  const SensorExposure e = render_sensor_exposure(make_scene(run.scene_name, run.seed, run.geometry), run);
  const std::string json = sensor_json(run, e.hot, e.dead);
  // The render time also counts the directory setup and the JSON build, since it is measured from
  // the start.
  const double render_seconds = seconds_since(start);

  ScopedTiming write_time("writing");
  out.begin_result();
  out.write_image("sensor/scene.tiff", e.scene);
  // File numbers run from 1 like the frame numbers, so white-k.tiff holds whites[k - 1].
  for (int k = 1; k <= run.whites; ++k) out.write_image(strformat("sensor/white-%d.tiff", k), e.whites[k - 1]);
  out.write_image("sensor/dark.tiff", e.dark);
  write_truth(out, e.truth_colour, e.truth_disparity, run.scene_name, run.seed, run.ideal_noise);
  const std::string grid = geometry_json(run.geometry);
  out.stage_bytes("gt/geometry.json", std::vector<uchar>(grid.begin(), grid.end()));
  out.stage_bytes("gt/sensor.json", std::vector<uchar>(json.begin(), json.end()));
  if (run.ideal_inputs) write_ideal_inputs(out, "ideal/", e.ideal_rgb, e.ideal_raw);
  // Nothing is committed until every image and JSON file is staged, so a failure while staging
  // leaves nothing written.
  commit();
  for (const std::string& f : out.written()) log << "wrote " << f << "\n";
  write_time.stop();
  const double seconds = seconds_since(start);
  print_timings();
  // The writing time is the total minus the render time, so it includes commit() and the "wrote"
  // lines.
  log << strformat("done in %.1f s (rendering %.1f s, writing %.1f s)", seconds, render_seconds,
                   seconds - render_seconds)
      << std::endl;
}
