// plenosr-synth: writes a synthetic lenslet exposure (colour and raw TIFF) of a named scene
// with its ground truth (centre image and disparity), the project's sample and test data; a
// white exposure of the camera unit for calibrating its lenslet grid; or (--sensor) the
// scene's exposure as the sensor records it, with white and dark frames of the same unit.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "cli/command_line.h"
#include "core/errors.h"
#include "core/execution.h"
#include "core/textformat.h"
#include "geometry/geometry_file.h"
#include "io/output_tree.h"
#include "provenance/run_record.h"
#include "synth/exposure_files.h"
#include "synth/render.h"
#include "synth/scene.h"
#include "synth/sensor_run.h"
#include "synth/synth_options.h"
#include "synth/unit_options.h"
#include "synth/white.h"

namespace {

// Commits the staged files of the result together with its record, OUTDIR/run.json: all of
// them are written, or none.
void commit_with_record(Output& out, RunRecord& record) {
  // Each staged file is listed by its path with the root's length cut off, so the record holds
  // paths relative to OUTDIR. run.json is staged after this loop, so it is not in its own list.
  for (const FileContent& f : out.staged())
    record.add_file(f.path.substr(out.root().size()), static_cast<long long>(f.bytes.size()));
  // The record is finished with success and the worker thread count before its bytes are taken.
  record.finish(exit_ok, worker_threads());
  out.stage_bytes(run_record_name, record.bytes());
  out.commit_result();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void check_black(const SensorOptions& s) {
  // The black level must lie strictly below the largest sample the unit can record. Any level at
  // or above it is refused.
  if (s.black >= s.largest_count())
    throw RunError(exit_usage, strformat("--black: expected a level below the largest sample (%g), found %g",
                                         s.largest_count(), s.black));
}

int render_white_exposure(const std::string& outdir, const SynthOptions& so, const SensorOptions& unit,
                          const Geometry& g, RunRecord& record, std::chrono::steady_clock::time_point start) {
  WhiteOptions wo;
  wo.optics = unit.optics;
  wo.bits = unit.bits;
  wo.black = unit.black;
  wo.noise = so.noise;
  // The seed becomes unsigned by the usual conversion, so a negative seed wraps modulo 2 to the
  // 64th.
  wo.seed = static_cast<unsigned long long>(so.seed);
  const cv::Mat frame = render_white(g, wo);
  Output out(outdir);
  out.make_dirs("raw/");
  out.make_dirs("gt/");
  // Both directories exist before the result begins. The white frame, the geometry JSON and
  // run.json are then committed together.
  out.begin_result();
  out.write_image("raw/white.tiff", frame);
  const std::string grid = geometry_json(g);
  out.stage_bytes("gt/geometry.json", std::vector<uchar>(grid.begin(), grid.end()));
  commit_with_record(out, record);
  std::cout << "wrote " << out.path("raw/white.tiff") << "\nwrote " << out.path("gt/geometry.json") << "\n"
            << strformat("done in %.1f s", seconds_since(start)) << std::endl;
  return exit_ok;
}

int render_sensor_frames(const std::string& outdir, const SynthOptions& so, const SensorOptions& unit,
                         const Geometry& g, RunRecord& record) {
  SensorRun run;
  run.outdir = outdir;
  run.scene_name = so.scene;
  run.seed = static_cast<unsigned long long>(so.seed);
  run.geometry = g;
  run.draft = so.draft;
  run.ideal_noise = so.noise;
  run.whites = so.whites;
  run.ideal_inputs = !so.no_ideal;
  run.sensor = unit;
  const SensorOptions& s = run.sensor;
  // The brightest sensor signal is the white level times the largest of the three filter
  // responses. For example, a white level of 1000 with responses 0.6, 1 and 0.8 gives 1000, which
  // must not exceed saturation_electrons.
  const double brightest = s.white_level * std::max({s.optics.response[0], s.optics.response[1], s.optics.response[2]});
  if (brightest > s.saturation_electrons())
    throw RunError(exit_usage, strformat("--white-level: expected a white below saturation (%g electrons at the "
                                         "brightest filter with these settings), found %g",
                                         s.saturation_electrons(), brightest));
  std::cout << "rendering scene '" << so.scene << "' as the sensor records it (seed " << run.seed << ")" << std::endl;
  Output out(outdir);
  // The commit is handed over as a callback, so write_sensor_exposure decides when the staged
  // files and the record are committed.
  write_sensor_exposure(run, out, [&] { commit_with_record(out, record); }, std::cout);
  return exit_ok;
}

int render_scene(const std::string& outdir, const SynthOptions& so, const Geometry& g, RunRecord& record,
                 std::chrono::steady_clock::time_point start) {
  const unsigned long long seed = static_cast<unsigned long long>(so.seed);
  const Scene scene = make_scene(so.scene, seed, g);
  RenderOptions o;
  o.raw_size = g.sensor_size();
  o.seed = seed;
  o.noise_sigma = so.noise;
  // --draft changes the render options through set_draft. The seed and noise are set either way.
  if (so.draft) o.set_draft();
  std::cout << "rendering scene '" << so.scene << "' (seed " << seed << ", noise " << so.noise << ")" << std::endl;
  const RenderedExposure e = render_exposure(scene, g, o);
  // Taken before any file is touched, so the writing time reported below is the total minus this.
  // Both times count from before the geometry was read.
  const double render_seconds = seconds_since(start);
  Output out(outdir);
  // Exposure and truth belong together: all of them are written, or none.
  out.make_dirs("raw/");
  out.make_dirs("gt/");
  // The directories are made before the result begins, and all of the exposure, the truth and
  // run.json are committed together.
  out.begin_result();
  write_ideal_inputs(out, "", e.rgb, e.raw);
  write_truth(out, e.truth_colour, e.truth_disparity, so.scene, seed, so.noise);
  commit_with_record(out, record);
  const double seconds = seconds_since(start);
  for (const std::string& f : out.written()) std::cout << "wrote " << f << std::endl;
  std::cout << strformat("done in %.1f s (rendering %.1f s, writing %.1f s)", seconds, render_seconds,
                         seconds - render_seconds)
            << std::endl;
  return exit_ok;
}

int synth_main(int argc, char** argv) {
  std::string outdir;
  SynthOptions so;
  UnitSettings unit;
  CommandLine cli("plenosr-synth",
                  "plenosr-synth: renders a synthetic plenoptic exposure with ground truth.\n"
                  "Writes OUTDIR/raw/watch1RGB_WB.tiff and OUTDIR/raw/watch1_WB.tiff (7728 x 5368) and\n"
                  "OUTDIR/gt/ with centre.png/.pfm (the ideal 2450 x 1634 image) and disparity.pfm/.png.\n"
                  "--white writes a white exposure instead; --sensor the exposure as the sensor records it\n"
                  "(OUTDIR/sensor/: scene.tiff, white-N.tiff, dark.tiff, 16-bit counts with the black level)\n"
                  "beside the truth and the idealised inputs (OUTDIR/ideal/raw/).\n"
                  "\n"
                  "Exit status: 0 done; 2 bad option or geometry file; 3 unreadable input; 4 output not\n"
                  "writable; 5 internal error.");
  cli.positional("OUTDIR", outdir, "directory to write into (created if missing)");
  cli.add(so, synth_option_table());
  cli.add(unit, unit_option_table());
  cli.parse(argc, argv);
  // Captures cli by reference, so it answers from the parsed command line for as long as cli
  // lives.
  const GivenFn given = [&cli](const std::string& name) { return cli.given(name); };
  if (!so.sensor) {
    // Without --sensor, the first sensor-only option found is reported. given_sensor_only is
    // checked before --whites, --no-ideal and --ideal-sensor, in that order, and only one name is
    // named.
    std::string only = given_sensor_only(given);
    for (const char* name : {"--whites", "--no-ideal", "--ideal-sensor"})
      if (only.empty() && cli.given(name)) only = name;
    if (!only.empty()) throw RunError(exit_usage, only + ": applies to --sensor only");
  }
  for (const char* name : {"--scene", "--draft"})
    if (so.white && cli.given(name))
      throw RunError(exit_usage, std::string(name) + ": applies to scenes only, found with --white");
  const auto start = std::chrono::steady_clock::now();
  // An empty --geometry path uses the default Geometry.
  const Geometry g = so.geometry_path.empty() ? Geometry() : read_geometry_file(so.geometry_path);
  RunRecord record("plenosr-synth");
  record.set_options(table_values(so, synth_option_table()));
  // Unit options are recorded only for the two modes that use them.
  if (so.white || so.sensor) record.add_options(table_values(unit, unit_option_table()));
  record.set_geometry(g, so.geometry_path);
  if (so.white) {
    // A sharp 8-bit exposure without black level unless the options say otherwise.
    SensorOptions s;
    // Starts from the white exposure's own defaults, and apply_given then overrides only the
    // options actually given.
    s.optics = WhiteOptions().optics;
    s.bits = WhiteOptions().bits;
    s.black = WhiteOptions().black;
    apply_given(given, unit, s);
    check_black(s);
    return render_white_exposure(outdir, so, s, g, record, start);
  }
  if (so.sensor) {
    // With --ideal-sensor, the ideal unit takes --bits when given and the default SensorOptions
    // bits otherwise. apply_given then applies every given unit option on top.
    SensorOptions s = so.ideal_sensor ? SensorOptions::ideal(cli.given("--bits") ? unit.bits : SensorOptions().bits)
                                      : SensorOptions();
    apply_given(given, unit, s);
    // --sensor needs at least 10 bits.
    if (s.bits < 10) throw RunError(exit_usage, strformat("--bits: expected 10 to 16 with --sensor, found %d", s.bits));
    check_black(s);
    return render_sensor_frames(outdir, so, s, g, record);
  }
  // Yields the long name of the first unit option given, in table order, or an empty string. Any
  // such option is refused for a plain scene.
  const std::string unit_option = [&] {
    for (const ParamRow<UnitSettings>& row : unit_option_table().rows)
      if (cli.given(row.long_name())) return row.long_name();
    return std::string();
  }();
  if (!unit_option.empty())
    throw RunError(exit_usage, unit_option + ": applies to --white and --sensor only");
  return render_scene(outdir, so, g, record, start);
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("plenosr-synth", [&] { return synth_main(argc, argv); });
}
