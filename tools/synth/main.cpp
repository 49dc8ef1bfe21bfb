// plenosr-synth: writes a synthetic lenslet exposure (colour and raw TIFF) of a named scene
// with its ground truth (centre image and disparity), the project's sample and test data;
// or a white exposure of the camera unit for calibrating its lenslet grid.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "cli/command_line.h"
#include "core/errors.h"
#include "geometry/geometry_file.h"
#include "core/files.h"
#include "core/execution.h"
#include "io/output_paths.h"
#include "io/output_tree.h"
#include "provenance/run_record.h"
#include "synth/render.h"
#include "synth/scene.h"
#include "synth/synth_options.h"
#include "common/truth_files.h"
#include "synth/white.h"
#include "core/textformat.h"

namespace {

// Commits the staged files of the result together with its record, OUTDIR/run.json.
void commit_with_record(Output& out, RunRecord& record) {
  for (const FileContent& f : out.staged())
    record.add_file(f.path.substr(out.root().size()), static_cast<long long>(f.bytes.size()));
  record.finish(exit_ok, worker_threads());
  out.stage_bytes(run_record_name, record.bytes());
  out.commit_result();
}

int synth_main(int argc, char** argv) {
  std::string outdir;
  SynthOptions so;
  WhiteOptions wo;
  CommandLine cli("plenosr-synth",
                  "plenosr-synth: renders a synthetic plenoptic exposure with ground truth.\n"
                  "Writes OUTDIR/raw/watch1RGB_WB.tiff and OUTDIR/raw/watch1_WB.tiff (7728 x 5368) and\n"
                  "OUTDIR/gt/ with centre.png/.pfm (the ideal 2450 x 1634 image) and disparity.pfm/.png.\n"
                  "\n"
                  "Exit status: 0 done; 2 bad option or geometry file; 3 unreadable input; 4 output not\n"
                  "writable; 5 internal error.");
  cli.positional("OUTDIR", outdir, "directory to write into (created if missing)");
  cli.add(so, synth_option_table());
  cli.add(wo, white_option_table());
  cli.parse(argc, argv);
  // An option of the other kind of exposure would be ignored: refused instead.
  for (const auto& row : white_option_table().rows)
    if (!so.white && cli.given(row.long_name()))
      throw RunError(exit_usage, row.long_name() + ": applies to --white only");
  for (const char* name : {"--scene", "--draft"})
    if (so.white && cli.given(name))
      throw RunError(exit_usage, std::string(name) + ": applies to scenes only, found with --white");
  const std::string scene_name = so.scene;
  const unsigned long long seed = static_cast<unsigned long long>(so.seed);
  const double noise = so.noise;
  const bool draft = so.draft, white = so.white;
  const std::string& geometry_path = so.geometry_path;
  const auto start = std::chrono::steady_clock::now();
  const Geometry g = geometry_path.empty() ? Geometry() : read_geometry_file(geometry_path);
  RunRecord record("plenosr-synth");
  record.set_options(table_values(so, synth_option_table()));
  if (white) record.add_options(table_values(wo, white_option_table()));
  record.set_geometry(g, geometry_path);
  if (white) {
    wo.noise = noise;
    wo.seed = seed;
    const cv::Mat frame = render_white(g, wo);
    Output out(outdir);
    out.make_dirs("raw/");
    out.make_dirs("gt/");
    out.begin_result();
    out.write_image("raw/white.tiff", frame);
    const std::string grid = geometry_json(g);
    out.stage_bytes("gt/geometry.json", std::vector<uchar>(grid.begin(), grid.end()));
    commit_with_record(out, record);
    std::cout << "wrote " << out.path("raw/white.tiff") << "\nwrote " << out.path("gt/geometry.json") << "\n"
              << strformat("done in %.1f s", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())
              << std::endl;
    return exit_ok;
  }
  Scene scene = make_scene(scene_name, seed, g);
  RenderOptions o;
  o.raw_size = g.sensor_size();
  o.seed = seed;
  o.noise_sigma = noise;
  if (draft) o.set_draft();
  std::cout << "rendering scene '" << scene_name << "' (seed " << seed << ", noise " << noise
            << ")" << std::endl;
  const RenderedExposure e = render_exposure(scene, g, o);
  const double render_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Output out(outdir);
  out.make_dirs("raw/");
  out.make_dirs("gt/");
  // Exposure and truth belong together: all of them are written, or none.
  out.begin_result();
  out.write_image(paths::input_rgb, e.rgb);
  out.write_image(paths::input_raw, e.raw);
  out.write_image(std::string("gt/") + truth_colour_pfm, e.truth_colour);
  cv::Mat colour8;
  e.truth_colour.convertTo(colour8, CV_8UC3);
  out.write_image(std::string("gt/") + truth_colour_png, colour8);
  out.write_image(std::string("gt/") + truth_disparity_pfm, e.truth_disparity);
  out.write_image(std::string("gt/") + truth_disparity_png, colour_disparity(e.truth_disparity));
  const std::string info = strformat("scene\t%s\nseed\t%llu\nnoise\t%g\n", scene_name.c_str(), seed, noise);
  out.stage_bytes(std::string("gt/") + truth_info_txt, std::vector<uchar>(info.begin(), info.end()));
  commit_with_record(out, record);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& f : out.written()) std::cout << "wrote " << f << std::endl;
  std::cout << strformat("done in %.1f s (rendering %.1f s, writing %.1f s)", seconds, render_seconds,
                         seconds - render_seconds)
            << std::endl;
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("plenosr-synth", [&] { return synth_main(argc, argv); });
}
