// plenosr-calibrate: estimates a camera unit's lenslet grid from a raw white exposure and
// writes it as a geometry file, with a picture for checking it beside the file.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "cli/command_line.h"
#include "core/errors.h"
#include "geometry/geometry_file.h"
#include "core/files.h"
#include "core/execution.h"
#include "io/exposure_reader.h"
#include "provenance/run_record.h"
#include "calibrate/calibrate_options.h"
#include "calibrate/calibration.h"
#include "calibrate/calibration_picture.h"
#include "core/textformat.h"

namespace {

// FILE.json -> FILE<suffix>; any other name gets the suffix appended.
std::string beside(const std::string& json, const std::string& suffix) {
  const std::string ext = ".json";
  if (json.size() > ext.size() && json.compare(json.size() - ext.size(), ext.size(), ext) == 0)
    return json.substr(0, json.size() - ext.size()) + suffix;
  return json + suffix;
}
std::string picture_path(const std::string& json) { return beside(json, ".png"); }
std::string record_path(const std::string& json) { return beside(json, ".run.json"); }

cv::Mat read_white(const std::string& path) {
  // Either depth is fine; read_image checks the file and names it.
  try {
    return read_image(path, CV_8UC1, "raw white exposure");
  } catch (const RunError&) {
  }
  try {
    return read_image(path, CV_16UC1, "raw white exposure");
  } catch (const RunError& e) {
    // A readable image of another type: say which types are taken.
    const std::string what = e.what();
    const size_t found = what.find(", found ");
    if (what.find("expected an ") == std::string::npos || found == std::string::npos) throw;
    throw input_error(path, "expected a one-channel 8-bit or 16-bit raw white exposure" + what.substr(found));
  }
}

int calibrate_main(int argc, char** argv) {
  std::string white_path;
  CalibrateOptions o;
  CommandLine cli("plenosr-calibrate",
                  "plenosr-calibrate: estimates the lenslet grid of a camera unit from a raw white (flat-field)\n"
                  "exposure (one channel, 8-bit or 16-bit, any sensor size) and writes it as a geometry\n"
                  "file for plenosr --geometry, with FILE.png beside it (crops of the centre and the corners\n"
                  "with the fitted micro-image centres drawn over the exposure) and FILE.run.json, the\n"
                  "record of how it was made. The three are written together or not at all.\n"
                  "Exit status: 0 done; 2 bad option or --truth file; 3 not a white exposure, or a grid\n"
                  "plenosr would refuse (nothing written); 4 output not writable (nothing written);\n"
                  "5 internal error.");
  cli.positional("WHITE", white_path, "raw white exposure (TIFF)");
  cli.add(o, calibrate_option_table());
  cli.parse(argc, argv);
  const std::string& json_path = o.output;
  const std::string& truth_path = o.truth_path;
  const auto start = std::chrono::steady_clock::now();
  const Geometry truth = truth_path.empty() ? Geometry() : read_geometry_file(truth_path);
  RunRecord record("plenosr-calibrate");
  record.set_options(table_values(o, calibrate_option_table()));
  // Every output name is checked before the work: none of them may be a device or directory.
  for (const std::string& p : {json_path, picture_path(json_path), record_path(json_path)}) output_file_target(p);
  const cv::Mat frame = read_white(white_path);
  record.add_input("white", white_path);
  // The sensor is the frame's; lenslet counts and output size follow from its size.
  Geometry camera;
  camera.sensor_cols = frame.cols;
  camera.sensor_rows = frame.rows;
  derive_sizes(camera);
  const Calibration cal = calibrate_white(frame, white_path, camera);
  record.set_geometry(cal.geometry, "");
  // The grid, its picture and the record are written together, or none of them.
  std::vector<uchar> picture;
  cv::imencode(".png", calibration_picture(cal), picture);
  const std::string grid = geometry_json(cal.geometry);
  record.add_file(json_path, static_cast<long long>(grid.size()));
  record.add_file(picture_path(json_path), static_cast<long long>(picture.size()));
  record.finish(exit_ok, worker_threads());
  commit_files({{json_path, std::vector<uchar>(grid.begin(), grid.end())},
                {picture_path(json_path), picture},
                {record_path(json_path), record.bytes()}});
  const Geometry& g = cal.geometry;
  std::cout << strformat("pitch_x %.8f px, pitch_y %.8f px, rotation %.10f rad\n", g.pitch_x, g.pitch_y, g.theta)
            << strformat("origin_x %.6f px, origin_y %.6f px\n", g.origin_x, g.origin_y)
            << strformat("micro-images used %d of %zu measured; residual %.4f px RMS, %.4f px max\n",
                         cal.used_count, cal.centres.size(), cal.rms, cal.max_residual)
            << (truth_path.empty() ? std::string()
                                   : strformat("reference points off the truth by %.4f px RMS, %.4f px max\n",
                                               grid_distance(g, truth).rms, grid_distance(g, truth).max))
            << "wrote " << json_path << ", " << picture_path(json_path) << " and " << record_path(json_path) << "\n"
            << strformat("done in %.2f s",
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())
            << std::endl;
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("plenosr-calibrate", [&] { return calibrate_main(argc, argv); });
}
