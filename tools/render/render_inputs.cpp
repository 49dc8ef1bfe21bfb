// Reading the renderer's inputs.
#include "render_inputs.h"

#include <filesystem>
#include <iostream>

#include "app/run_options.h"
#include "core/errors.h"
#include "core/progress.h"
#include "geometry/geometry_file.h"
#include "render/light_field_files.h"
#include "views/viewCreate.h"

namespace fs = std::filesystem;

// With --run, the image and disparity map are the run's result for the chosen mode; otherwise they
// are the given pair. Either way, both are read and checked to lie on the same grid.
LightFieldInput read_light_field(const RenderCommand& c) {
  LightFieldInput in;
  if (!c.run.empty()) {
    const RunResult r = find_run_result(c.run, c.mode);
    in.image_path = r.image;
    in.depth_path = r.depth;
    if (!c.quiet) {
      std::cerr << "plenosr-render: using " << display_path(r.image) << " and " << display_path(r.depth) << "\n";
      // This note is shown when the run holds both modes, since the chosen result was not exact.
      if (r.both_modes)
        std::cerr << "plenosr-render: the root also holds an exact-mode result; --result exact takes that one\n";
    }
  } else {
    in.image_path = c.image;
    in.depth_path = c.depth;
  }
  progress().begin("reading the image and disparity map");
  in.image = read_colour_image(in.image_path);
  in.disparity = read_disparity_map(in.depth_path);
  check_same_grid(in.image, in.image_path, in.disparity, in.depth_path);
  progress().end();
  return in;
}

Geometry command_geometry(const RenderCommand& c) {
  // With no geometry file, a default-constructed Geometry is used.
  return c.geometry.empty() ? Geometry() : read_geometry_file(c.geometry);
}

// The default exposure paths from RunOptions are resolved beside the run root: "out/run1/" gives
// the root "out/run1", whose parent "out" is prefixed to each default path. --rgb and --raw, when
// given, replace the result.
void exposure_paths(const RenderCommand& c, std::string& rgb, std::string& raw) {
  const RunOptions defaults;
  rgb = defaults.rgb_path;
  raw = defaults.raw_path;
  if (!c.run.empty()) {
    fs::path root = fs::path(c.run).lexically_normal();
    // A trailing slash leaves the filename empty, so the parent is taken once more to reach the
    // root itself.
    if (root.filename().empty()) root = root.parent_path();
    fs::path parent = root.parent_path();
    // A bare root such as "run1" has no parent, so the current directory is used.
    if (parent.empty()) parent = ".";
    rgb = (parent / fs::path(rgb).lexically_normal()).string();
    raw = (parent / fs::path(raw).lexically_normal()).string();
  }
  if (!c.rgb.empty()) rgb = c.rgb;
  if (!c.raw.empty()) raw = c.raw;
}

ExposureViews read_views(const RenderCommand& c, const Geometry& g, bool optional,
                         const std::vector<int>& colour) {
  ExposureViews e;
  exposure_paths(c, e.rgb_path, e.raw_path);
  std::error_code ec;
  // Only when both files were left to their defaults and either one is missing does an optional
  // read return no views; the error_code overload keeps the file checks from throwing.
  if (optional && c.rgb.empty() && c.raw.empty() &&
      !(fs::is_regular_file(e.rgb_path, ec) && fs::is_regular_file(e.raw_path, ec))) {
    if (!c.quiet)
      std::cerr << "plenosr-render: no exposure at " << e.raw_path
                << "; the epipolar image of the views is left out (give --rgb and --raw)\n";
    return {};
  }
  progress().begin("reading the exposure and cutting the views");
  viewCreate vc(e.rgb_path.c_str(), e.raw_path.c_str(), g);
  e.views.resize(view_count);
  e.masks.resize(view_count);
  cv::Mat centre;
  // view_count views and masks are cut; the centre image is not used further.
  vc.create_mask(e.views.data(), e.masks.data(), centre);
  // A full-colour view is made only for each index listed in colour, in that order.
  for (int i : colour) {
    e.colour.emplace_back();
    vc.colour_view(i, e.colour.back());
  }
  progress().end();
  return e;
}
