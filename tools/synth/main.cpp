// plenosr-synth: writes a synthetic lenslet exposure (colour and raw TIFF) of a named scene
// with its ground truth (centre image and disparity), the project's sample and test data; a
// white exposure of the camera unit for calibrating its lenslet grid; or (--sensor) the
// scene's exposure as the sensor records it, with white and dark frames of the same unit.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

#include "core/errors.h"
#include "core/textformat.h"
#include "geometry/geometry_file.h"
#include "io/output_tree.h"
#include "synth/exposure_files.h"
#include "synth/render.h"
#include "synth/scene.h"
#include "synth/sensor_run.h"
#include "synth/white.h"

namespace {

// A setting of the optics or the sensor given on the command line. Only given settings are
// applied, so that each mode keeps its own defaults and --ideal-sensor its effects off.
struct Given {
  CLI::Option* option;
  std::function<void(SensorOptions&)> apply;
};

void apply_given(const std::vector<Given>& given, SensorOptions& s) {
  for (const Given& g : given)
    if (g.option->count() > 0) g.apply(s);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string outdir, scene_name = scene_names().front();
  unsigned long long seed = 1;
  double noise = 0;
  std::string names;
  for (const std::string& n : scene_names()) names += (names.empty() ? "" : ", ") + n;

  CLI::App app{
      "plenosr-synth: renders a synthetic plenoptic exposure with ground truth.\n"
      "Writes OUTDIR/raw/watch1RGB_WB.tiff and OUTDIR/raw/watch1_WB.tiff (7728 x 5368) and\n"
      "OUTDIR/gt/ with centre.png/.pfm (the ideal 2450 x 1634 image) and disparity.pfm/.png.\n"
      "--white writes a white exposure instead; --sensor the exposure as the sensor records it\n"
      "(OUTDIR/sensor/: scene.tiff, white-N.tiff, dark.tiff, 16-bit counts with the black level)\n"
      "beside the truth and the idealised inputs (OUTDIR/ideal/raw/).\n"
      "Exit status: 0 done; 2 bad option or geometry file; 4 output not writable; 5 internal.",
      "plenosr-synth"};
  app.add_option("OUTDIR", outdir, "directory to write into (created if missing)")->required();
  app.add_option("--scene", scene_name, "scene: " + names)->capture_default_str();
  app.add_option("--seed", seed, "seed of the textures and of the noise")->capture_default_str();
  app.add_option("--noise", noise, "standard deviation of Gaussian noise of the idealised inputs (and of --white), 8-bit units")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 255.0));
  bool draft = false;
  app.add_flag("--draft", draft,
               "coarser box integration (2 x 2 samples per view pixel, 1 per truth pixel) for quick tests");
  std::string geometry_path;
  app.add_option("--geometry", geometry_path, "lenslet grid of the camera unit (JSON geometry file)")
      ->type_name("FILE");
  bool white = false, sensor = false;
  CLI::Option* white_flag = app.add_flag(
      "--white", white, "render a white exposure instead: OUTDIR/raw/white.tiff and the true grid OUTDIR/gt/geometry.json");
  CLI::Option* sensor_flag = app.add_flag(
      "--sensor", sensor, "render the exposure as the sensor records it, with white and dark frames (see the README)");
  sensor_flag->excludes(white_flag);

  // The optics and the sensor; the defaults shown are --sensor's.
  SensorOptions values;
  std::vector<Given> given;
  auto optics_setting = [&](const std::string& name, double Optics::*field, const std::string& what, double lo,
                            double hi) {
    CLI::Option* o = app.add_option(name, values.optics.*field, what)->capture_default_str()->check(CLI::Range(lo, hi));
    given.push_back({o, [&values, field](SensorOptions& s) { s.optics.*field = values.optics.*field; }});
    return o;
  };
  auto sensor_setting = [&](const std::string& name, double SensorOptions::*field, const std::string& what, double lo,
                            double hi) {
    CLI::Option* o = app.add_option(name, values.*field, what)->capture_default_str()->check(CLI::Range(lo, hi));
    given.push_back({o, [&values, field](SensorOptions& s) { s.*field = values.*field; }});
    return o->needs(sensor_flag);
  };
  optics_setting("--aperture", &Optics::aperture, "micro-image diameter, share of the lenslet spacing", 0.3, 1.0);
  optics_setting("--shading", &Optics::shading, "light lost at a micro-image's rim, share of its centre's", 0.0, 0.9);
  optics_setting("--cats-eye", &Optics::cats_eye,
                 "share of a corner micro-image's diameter clipped by the second aperture", 0.0, 0.8);
  optics_setting("--corner-level", &Optics::corner_level, "natural vignetting: corner light, share of the centre's",
                 0.05, 1.0);
  optics_setting("--blur", &Optics::blur, "standard deviation of the lenslets' blur, raw pixels (--white: default 0)",
                 0.0, 5.0);
  std::vector<double> response;
  CLI::Option* response_opt =
      app.add_option("--response", response, "colour-filter responses of blue, green and red (default 0.6,1,0.75)")
          ->delimiter(',')
          ->expected(3)
          ->type_name("B,G,R")
          ->check(CLI::Range(0.01, 10.0));
  given.push_back({response_opt, [&response](SensorOptions& s) { s.optics.response = cv::Vec3d(response[0], response[1], response[2]); }});
  CLI::Option* bits_opt =
      app.add_option("--bits", values.bits, "bits per sample: --sensor 10 to 16; --white 8 to 16 (default 8)")
          ->capture_default_str()
          ->check(CLI::Range(8, 16));
  given.push_back({bits_opt, [&values](SensorOptions& s) { s.bits = values.bits; }});
  CLI::Option* black_opt = app.add_option("--black", values.black, "black level, counts (--white: default 0)")
                               ->capture_default_str()
                               ->check(CLI::Range(0.0, 4096.0));
  given.push_back({black_opt, [&values](SensorOptions& s) { s.black = values.black; }});
  sensor_setting("--gain", &SensorOptions::gain, "--sensor: electrons per count", 0.01, 1000.0);
  sensor_setting("--read-noise", &SensorOptions::read_noise, "--sensor: read noise, electrons", 0.0, 1000.0);
  sensor_setting("--full-well", &SensorOptions::full_well, "--sensor: electrons a pixel holds at most (0: no limit)",
                 0.0, 1e7);
  sensor_setting("--stuck", &SensorOptions::stuck, "--sensor: share of stuck pixels, half hot, half dead", 0.0, 0.1);
  sensor_setting("--level", &SensorOptions::level,
                 "--sensor: electrons of scene radiance 255 at the central micro-image's centre, response 1", 0.001,
                 1e7);
  sensor_setting("--white-level", &SensorOptions::white_level,
                 "--sensor: electrons of the white at the central micro-image's centre, response 1", 0.001, 1e7);
  bool shot_noise = values.shot_noise;
  CLI::Option* shot_opt =
      app.add_flag("--shot-noise,!--no-shot-noise", shot_noise,
                   "--sensor: electrons as Poisson draws (on by default) or their mean")
          ->needs(sensor_flag);
  given.push_back({shot_opt, [&shot_noise](SensorOptions& s) { s.shot_noise = shot_noise; }});
  int whites = 1;
  app.add_option("--whites", whites, "--sensor: white exposures, each with its own noise")
      ->capture_default_str()
      ->check(CLI::Range(1, 16))
      ->needs(sensor_flag);
  bool no_ideal = false, ideal_sensor = false;
  app.add_flag("--no-ideal", no_ideal, "--sensor: do not write the idealised inputs (OUTDIR/ideal/)")->needs(sensor_flag);
  app.add_flag("--ideal-sensor", ideal_sensor,
               "--sensor: every effect off (ideal optics, no black level, 1 e-/count, no noise); options given win")
      ->needs(sensor_flag);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "plenosr-synth: " << e.what() << " (see --help)" << std::endl;
    return exit_usage;
  }

  try {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> known = scene_names();
    if (std::find(known.begin(), known.end(), scene_name) == known.end())
      throw RunError(exit_usage, "--scene: expected one of " + names + ", found '" + scene_name + "'");
    const Geometry g = geometry_path.empty() ? Geometry() : read_geometry_file(geometry_path);
    auto check_black = [](const SensorOptions& s) {
      if (s.black >= s.largest_count())
        throw RunError(exit_usage, strformat("--black: expected a level below the largest sample (%g), found %g",
                                             s.largest_count(), s.black));
    };
    if (white) {
      WhiteOptions wo;
      SensorOptions s;
      s.optics = wo.optics;
      s.bits = wo.bits;
      s.black = wo.black;
      apply_given(given, s);
      check_black(s);
      wo.optics = s.optics;
      wo.bits = s.bits;
      wo.black = s.black;
      wo.noise = noise;
      wo.seed = seed;
      const cv::Mat frame = render_white(g, wo);
      const Output out(outdir);
      out.make_dirs("raw/");
      out.make_dirs("gt/");
      out.write_image("raw/white.tiff", frame);
      write_geometry_file(out.path("gt/geometry.json"), g);
      std::cout << "wrote " << out.path("raw/white.tiff") << "\nwrote " << out.path("gt/geometry.json") << "\n"
                << strformat("done in %.1f s", seconds_since(start)) << std::endl;
      return exit_ok;
    }
    if (sensor) {
      SensorRun run;
      run.outdir = outdir;
      run.scene_name = scene_name;
      run.seed = seed;
      run.geometry = g;
      run.draft = draft;
      run.ideal_noise = noise;
      run.whites = whites;
      run.ideal_inputs = !no_ideal;
      run.sensor = ideal_sensor ? SensorOptions::ideal(bits_opt->count() > 0 ? values.bits : SensorOptions().bits)
                                : SensorOptions();
      apply_given(given, run.sensor);
      const SensorOptions& s = run.sensor;
      if (s.bits < 10) throw RunError(exit_usage, strformat("--bits: expected 10 to 16 with --sensor, found %d", s.bits));
      check_black(s);
      const double brightest = s.white_level * std::max({s.optics.response[0], s.optics.response[1], s.optics.response[2]});
      if (brightest > s.saturation_electrons())
        throw RunError(exit_usage,
                       strformat("--white-level: expected a white below saturation (%g electrons at the brightest "
                                 "filter with these settings), found %g",
                                 s.saturation_electrons(), brightest));
      std::cout << "rendering scene '" << scene_name << "' as the sensor records it (seed " << seed << ")" << std::endl;
      write_sensor_exposure(run, std::cout);
      return exit_ok;
    }
    const Scene scene = make_scene(scene_name, seed, g);
    RenderOptions o;
    o.raw_size = g.sensor_size();
    o.seed = seed;
    o.noise_sigma = noise;
    if (draft) o.set_draft();
    std::cout << "rendering scene '" << scene_name << "' (seed " << seed << ", noise " << noise
              << ")" << std::endl;
    const RenderedExposure e = render_exposure(scene, g, o);
    const double render_seconds = seconds_since(start);

    const Output out(outdir);
    write_ideal_inputs(out, "raw/", e.rgb, e.raw);
    write_truth(out, e.truth_colour, e.truth_disparity, scene_name, seed, noise);
    const double seconds = seconds_since(start);
    for (const std::string& f : out.written()) std::cout << "wrote " << f << std::endl;
    std::cout << strformat("done in %.1f s (rendering %.1f s, writing %.1f s)", seconds, render_seconds,
                           seconds - render_seconds)
              << std::endl;
    return exit_ok;
  } catch (const RunError& e) {
    std::cerr << "plenosr-synth: " << e.what() << std::endl;
    return e.status();
  } catch (const cv::Exception& e) {
    std::cerr << "plenosr-synth: image library: " << e.err << std::endl;
    return exit_internal;
  } catch (const std::exception& e) {
    std::cerr << "plenosr-synth: internal error: " << e.what() << std::endl;
    return exit_internal;
  }
}
