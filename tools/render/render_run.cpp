// The actions of plenosr-render: inputs read and checked first, output directories checked
// before the work, every file of a result written whole or not at all.
#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/execution.h"
#include "core/files.h"
#include "core/progress.h"
#include "core/signals.h"
#include "core/textformat.h"
#include "core/timings.h"
#include "io/image_encoding.h"
#include "render/parallax_path.h"
#include "render/point_cloud.h"
#include "render/refocus.h"
#include "render/result_files.h"
#include "render/shift_sum.h"
#include "render/video_file.h"
#include "render/view_warp.h"
#include "render_command.h"
#include "render_inputs.h"

namespace {

// Image files the renderer writes, by extension.
void check_image_name(const std::string& option, const std::string& path) {
  // Only the extension decides here. Whether the image's type can be written in that format is
  // found out later, when encode runs.
  const std::string ext = extension_of(path);
  for (const char* ok : {".png", ".ppm", ".pgm", ".tif", ".tiff", ".pfm", ".bmp", ".jpg"})
    if (ext == ok) return;
  throw RunError(exit_usage, option + ": expected an image file name ending in .png, .ppm, .tif, .tiff, .pfm, "
                             ".bmp or .jpg, found '" + path + "'");
}

// The region of an image of `size` that --crop keeps (all of it without one).
cv::Rect kept_region(cv::Size size, const PictureParams& p) {
  // A crop width of zero or less means no --crop, so the whole image is kept.
  if (p.crop_width <= 0) return cv::Rect(cv::Point(0, 0), size);
  // The requested region is intersected with the image. For example, X 100 Y 100 W 500 H 500 on a
  // 400 x 300 image keeps 100,100 to 400,300, a 300 x 200 region. A region wholly outside gives an
  // empty rectangle, which scaled rejects.
  return cv::Rect(p.crop_x, p.crop_y, p.crop_width, p.crop_height) & cv::Rect(cv::Point(0, 0), size);
}

// The size of pictures of `size` as written: cropped, then scaled.
cv::Size scaled_size(cv::Size full, const PictureParams& p) {
  const cv::Size size = kept_region(full, p).size();
  // A scale of 1 or more never enlarges: the cropped size is the size written.
  if (p.scale >= 1) return size;
  // lround rounds halves away from zero, so a 301 x 201 crop at 0.5 gives 151 x 101. The max keeps
  // a very small scale from giving a zero side.
  return cv::Size(std::max(1, static_cast<int>(std::lround(size.width * p.scale))),
                  std::max(1, static_cast<int>(std::lround(size.height * p.scale))));
}

// The image as written: cropped, then scaled (area averages when smaller).
cv::Mat scaled(const cv::Mat& image, const PictureParams& p) {
  const cv::Rect keep = kept_region(image.size(), p);
  if (keep.empty())
    throw RunError(exit_usage, strformat("--crop: expected a region inside the %d x %d image, found none of it",
                                         image.cols, image.rows));
  // An OpenCV region of interest shares the image's pixels. The unscaled path therefore returns a
  // view with no copy.
  const cv::Mat region = image(keep);
  if (p.scale >= 1) return region;
  cv::Mat out;
  // The target comes from scaled_size of the full image, the same size animation gives the video.
  // Frames and video therefore always agree.
  cv::resize(region, out, scaled_size(image.size(), p), 0, 0, cv::INTER_AREA);
  return out;
}

// Gives the bytes of the file rather than writing it, so the callers can gather every file of a
// result before one commit.
std::vector<unsigned char> encode(const std::string& path, const cv::Mat& image, const PictureParams& p) {
  std::vector<unsigned char> bytes;
  cv::Mat scratch;
  // The format follows the path's extension. The scratch Mat is only working space for
  // encode_image, and a false return becomes an output error naming the path.
  if (!encode_image(extension_of(path), scaled(image, p), bytes, scratch))
    throw output_error(path, "cannot encode the image in this format (" + extension_of(path) + ")");
  return bytes;
}

std::string in_dir(const std::string& dir, const std::string& name) {
  // Joins without doubling the slash: "" and "a.png" give "a.png", "out/" gives "out/a.png", and
  // "out" gives "out/a.png".
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Prints the files of a committed result.
void report(const ResultFiles& files, const RenderCommand& c) {
  // The final paths go to stdout, one per line and flushed. The count goes to stderr unless
  // --quiet.
  for (const std::string& f : files.final_names()) std::cout << display_path(f) << "\n";
  std::cout << std::flush;
  if (!c.quiet)
    std::cerr << "plenosr-render: wrote " << files.final_names().size() << " file(s)\n";
}

int one_image(const RenderCommand& c, const cv::Mat& image, const cv::Mat* mask) {
  ResultFiles files;
  // The image and the optional mask are both added before the single commit.
  files.add(c.output, encode(c.output, image, c.picture));
  if (mask != nullptr) files.add(c.mask, encode(c.mask, *mask, c.picture));
  files.commit();
  report(files, c);
  return exit_ok;
}

int new_view(const RenderCommand& c, const LightFieldInput& in, const Geometry& g) {
  progress().begin("rendering the viewpoint");
  const RenderedView v = render_viewpoint(in.image, in.disparity, c.view, g, c.warp);
  progress().end();
  // The filled-pixel mask is encoded only when --mask names a file.
  return one_image(c, v.image, c.mask.empty() ? nullptr : &v.filled);
}

int refocused(const RenderCommand& c, const LightFieldInput& in, const Geometry& g) {
  progress().begin("refocusing");
  const cv::Mat out = refocus(in.image, in.disparity, c.refocus, g);
  progress().end();
  return one_image(c, out, nullptr);
}

int focal_stack(const RenderCommand& c, const LightFieldInput& in, const Geometry& g) {
  const float s = g.xscale_f();
  // The searched range is in the grid's units and is multiplied by the grid's x scale to get the
  // image's disparities. stack_disparities then spreads count focus planes between them.
  const std::vector<double> at = stack_disparities(static_cast<float>(c.searched.min_disparity) * s,
                                                   static_cast<float>(c.searched.max_disparity) * s, c.stack.count);
  // Width of the frame number is at least 2 digits. For example, 5 planes give focus_00 to
  // focus_04 and 150 give focus_000 to focus_149, so the names sort in focus order.
  const int digits = std::max(2, static_cast<int>(std::to_string(c.stack.count - 1).size()));
  ResultFiles files;
  std::string table = "image,disparity\n";
  progress().begin("focal stack", c.stack.count);
  for (int k = 0; k < c.stack.count; ++k) {
    RefocusParams p = c.refocus;
    p.focus = at[k];
    const std::string name = strformat("focus_%0*d.png", digits, k);
    // Only the bare name is given to encode, because it reads nothing but the extension. The
    // planes are refocused one after another, each with the same parameters but its own focus.
    files.add(in_dir(c.output, name), encode(name, refocus(in.image, in.disparity, p, g), c.picture));
    table += strformat("%s,%.6g\n", name.c_str(), at[k]);
    progress().advance(k + 1);
  }
  progress().end();
  // focus.csv pairs each file with its disparity to six significant digits. It is committed with
  // the images.
  files.add(in_dir(c.output, "focus.csv"), std::vector<unsigned char>(table.begin(), table.end()));
  files.commit();
  report(files, c);
  return exit_ok;
}

int from_views(const RenderCommand& c, const Geometry& g) {
  // This action needs only the exposure's views, not the light field. Passing false to read_views
  // makes a missing exposure an error rather than an empty result.
  const ExposureViews e = read_views(c, g, false);
  progress().begin("shift-and-sum of the views");
  const cv::Mat out = shift_and_sum(e.views.data(), e.masks.data(), c.refocus.focus,
                                    c.aperture_given ? c.refocus.aperture : -1.0, g);
  progress().end();
  return one_image(c, out, nullptr);
}

int animation(const RenderCommand& c, const LightFieldInput& in, const Geometry& g) {
  // Without --path the viewpoints run round a circle. Either way there are frames of them.
  const std::vector<Viewpoint> points = c.path.empty() ? circle_path(c.animation.radius, c.animation.frames)
                                                       : polyline_path(c.path, c.animation.frames);
  const int n = static_cast<int>(points.size());
  // Frame numbers have at least 3 digits. For example, 120 frames give frame_000 to frame_119.
  const int digits = std::max(3, static_cast<int>(std::to_string(n - 1).size()));
  ResultFiles files;
  const std::string video_path = in_dir(c.output, c.animation.video_name);
  const cv::Size frame_size = scaled_size(in.image.size(), c.picture);
  // The video's path is reserved among the result's files before any frame is rendered. Its size
  // comes from the cropped and scaled frame size.
  VideoFile video(files.reserve(video_path), video_path, video_size(frame_size, c.animation.video_width),
                  c.animation.fps);
  std::string table = "frame,row,col\n";
  progress().begin("parallax frames", n);
  // Frames are rendered as many at a time as there are threads, each on one; the files and
  // the video take them in order.
  const int batch = std::max(1, worker_threads());
  std::vector<RenderedView> views(batch);  // reused from batch to batch
  std::vector<cv::Mat> eight(batch), scratch(batch);
  std::vector<std::vector<unsigned char>> png(batch);
  for (int first = 0; first < n; first += batch) {
    const int count = std::min(batch, n - first);
    ScopedTiming render_timing("frames: render and encode");
    parallel_items(count, [&](int k) {
      warp_view(in.image, in.disparity, viewpoint_direction(points[first + k], g), c.warp, views[k]);
      eight_bit_image(scaled(views[k].image, c.picture), eight[k]);
      encode_image(".png", eight[k], png[k], scratch[k]);
    });
    render_timing.stop();
    for (int k = 0; k < count; ++k) {
      const int f = first + k;
      const std::string name = strformat("frame_%0*d.png", digits, f);
      // A frame whose encoding gave no bytes is reported here, on the calling thread, rather than
      // from inside the parallel task.
      if (png[k].empty()) throw output_error(in_dir(c.output, name), "cannot encode the frame");
      {
        ScopedTiming timing("frames: write");
        files.add(in_dir(c.output, name), png[k]);
      }
      ScopedTiming timing("frames: video");
      // Frames reach the files, the video and the table in frame order, whatever the batch size.
      // The output is therefore the same for every thread count.
      video.add(eight[k]);
      table += strformat("%s,%.6g,%.6g\n", name.c_str(), points[f].row, points[f].col);
    }
    progress().advance(first + count);
  }
  {
    ScopedTiming timing("frames: video");
    // The video is finished before the table is added and everything is committed.
    video.close();
  }
  progress().end();
  files.add(in_dir(c.output, "viewpoints.csv"), std::vector<unsigned char>(table.begin(), table.end()));
  files.commit();
  report(files, c);
  return exit_ok;
}

int epipolar(const RenderCommand& c, const LightFieldInput& in, const Geometry& g) {
  const bool rows = c.epi_kind == EpiLine::row;
  const int limit = rows ? in.image.rows : in.image.cols;
  // The table only bounds the line to 0 to 1000000, so it is checked against the real image here.
  // For example, 1634 rows allow --epi-row 0 to 1633.
  if (c.epi_line >= limit)
    throw RunError(exit_usage, strformat("%s: expected a %s of the image, 0 to %d, found %d", rows ? "--epi-row" : "--epi-col",
                                         rows ? "row" : "column", limit - 1, c.epi_line));
  // Epipolar images need the reconstruction at the camera's full grid size.
  if (in.image.size() != cv::Size(g.high_x, g.high_y))
    throw input_error(in.image_path, strformat("expected the camera's full grid (%d x %d) for epipolar images, found %d x %d",
                                               g.high_x, g.high_y, in.image.cols, in.image.rows));
  // The views are optional here. With no default exposure, colour is empty, from_views stays an
  // empty Mat, and only the rendered side comes from the reconstruction.
  const ExposureViews e = read_views(c, g, true, epi_views(c.epi_kind));
  progress().begin("epipolar images");
  cv::Mat from_views;
  if (!e.colour.empty()) from_views = epi_from_views(e.colour, c.epi_kind, c.epi_line, g);
  const cv::Mat rendered = epi_from_reconstruction(in.image, in.disparity, c.epi_kind, c.epi_line, g, c.warp);
  progress().end();
  return one_image(c, epi_side_by_side(from_views, rendered, c.epi_kind, c.epi), nullptr);
}

int point_cloud(const RenderCommand& c, const LightFieldInput& in) {
  progress().begin("point cloud");
  const PointCloud cloud = encode_point_cloud(in.image, in.disparity, c.cloud);
  progress().end();
  // The pixels encode_point_cloud left out are counted on stderr, not treated as an error.
  if (cloud.left_out > 0 && !c.quiet)
    std::cerr << "plenosr-render: " << cloud.left_out << " pixel(s) at or beyond infinity left out of the cloud\n";
  ResultFiles files;
  files.add(c.output, cloud.bytes);
  files.commit();
  report(files, c);
  return exit_ok;
}

int run_action(const RenderCommand& c, const Geometry& g) {
  // Shift-and-sum is decided before the light field is read, because it never uses it.
  if (c.action == RenderAction::from_views) return from_views(c, g);
  const LightFieldInput in = read_light_field(c);
  // An interrupt that arrives while the inputs are read stops the run before any rendering.
  check_interrupted();
  switch (c.action) {
    case RenderAction::view: return new_view(c, in, g);
    case RenderAction::refocus: return refocused(c, in, g);
    case RenderAction::stack: return focal_stack(c, in, g);
    case RenderAction::animation: return animation(c, in, g);
    case RenderAction::epi: return epipolar(c, in, g);
    case RenderAction::cloud: return point_cloud(c, in);
    default: break;
  }
  // Reached only for an action the switch above does not handle.
  throw RunError(exit_internal, "no action");
}

}  // namespace

int run_render(const RenderCommand& c) {
  // The thread count is set before any parallel work, so every stage uses it.
  execution().threads = c.threads;
  // Names and directories first: nothing is read or computed for an output that cannot be.
  const bool to_dir = c.action == RenderAction::stack || c.action == RenderAction::animation;
  if (c.action == RenderAction::cloud) {
    if (extension_of(c.output) != ".ply")
      throw RunError(exit_usage, "--ply: expected a file name ending in .ply, found '" + c.output + "'");
  } else if (!to_dir) {
    check_image_name("-o", c.output);
  }
  if (!c.mask.empty()) check_image_name("--mask", c.mask);
  const Geometry g = command_geometry(c);
  // The output directory itself is prepared for directory results, and the file's parent
  // otherwise. The geometry has already been read, so a bad geometry file fails before this.
  ResultFiles::prepare_directory(to_dir ? c.output : directory_of(c.output), to_dir);
  if (!c.mask.empty()) ResultFiles::prepare_directory(directory_of(c.mask), false);

  const int status = run_action(c, g);
  // Timings are printed only when the action returns. A thrown error skips them.
  print_timings();
  return status;
}
