// The renderer's tables of tuning values.
#include "render/render_params.h"

#include "core/param_table.h"

// Built once, on first call, as a function-local static, so every later call returns the same
// table. This table has rows only for surface_tolerance and fill_holes, and its second element is
// empty, so it adds no cross-field check.
const ParamTable<WarpParams>& warp_param_table() {
  using P = WarpParams;
  static const ParamTable<P> table = {
      {number_row(&P::surface_tolerance, "--surface-tolerance", 0.0, 1000.0,
                  "new views: disparities this close form one surface"),
       off_flag_row(&P::fill_holes, "--no-fill", "new views: leave disoccluded pixels black")},
      {}};
  return table;
}

// The focus row accepts disparities from -1000 to 1000, and the aperture row accepts 0 to 64 view
// steps. refocus() returns the image unchanged when the aperture is not above 0, so an aperture of
// 0 leaves the picture unblurred.
const ParamTable<RefocusParams>& refocus_param_table() {
  using P = RefocusParams;
  static const ParamTable<P> table = {
      {number_row(&P::focus, "--refocus", -1000.0, 1000.0, "refocus at disparity D").named("D").hide_default(),
       number_row(&P::aperture, "--aperture", 0.0, 64.0,
                  "synthetic aperture radius, view steps (--from-views: all 81 views unless given)")
           .named("A")},
      {}};
  return table;
}

// The stack count runs from 1 to 1000. stack_disparities() gives lo alone for a count of 1, so a
// one-image stack lies at the low end of the range.
const ParamTable<StackParams>& stack_param_table() {
  using P = StackParams;
  static const ParamTable<P> table = {
      {whole_row(&P::count, "--stack", 1, 1000,
                 "focal stack of N images over the searched disparity range into directory -o")
           .hide_default()},
      {}};
  return table;
}

const ParamTable<AnimationParams>& animation_param_table() {
  using P = AnimationParams;
  static const ParamTable<P> table = {
      {number_row(&P::radius, "--circle", 0.0, 4.0,
                  "parallax animation on a circle of radius R view steps into directory -o")
           .named("R")
           .hide_default(),
       whole_row(&P::frames, "--frames", 2, 10000, "frames of the animation"),
       number_row(&P::fps, "--fps", 1.0, 240.0, "frames per second of the video"),
       whole_row(&P::video_width, "--video-width", 0, 16384,
                 "largest width of the video in pixels (0: the frames' own; else at least 16)")},
      [](const AnimationParams& a) {
        // The row allows video widths from 0 to 16384, but only 0 or at least 16 are meaningful.
        // This check turns away 1 to 15: a width of 8 is refused, while 0 and 16 pass.
        if (a.video_width != 0 && a.video_width < 16)
          param_text::refuse("--video-width", "0 or a width from 16 to 16384", std::to_string(a.video_width));
      }};
  return table;
}

const ParamTable<EpiParams>& epi_param_table() {
  using P = EpiParams;
  static const ParamTable<P> table = {{whole_row(&P::row_height, "--row-height", 1, 256, "EPI: pixels per viewpoint")},
                                      {}};
  return table;
}

const ParamTable<CloudParams>& cloud_param_table() {
  using P = CloudParams;
  static const ParamTable<P> table = {
      {flag_row(&P::ascii, "--ascii", "PLY as text instead of binary little-endian"),
       number_row(&P::baseline, "--baseline", 0.0, 1e6, "metric cloud: baseline between neighbouring views, metres")
           .hide_default(),
       number_row(&P::focal, "--focal", 0.0, 1e9, "metric cloud: focal length, full-grid pixels").hide_default(),
       number_row(&P::focus_distance, "--focus-distance", 0.0, 1e9,
                  "metric cloud: distance in focus (disparity 0), metres; default infinity")
           .hide_default()},
      [](const CloudParams& c) {
        // The baseline and the focal length must be both positive or both left at 0. With only one
        // of them set, metric_cloud() would be false and the cloud would come out in pixel units.
        // The refusal names the option left at zero and reports its value.
        if ((c.baseline > 0) != (c.focal > 0))
          param_text::refuse(c.baseline > 0 ? "--focal" : "--baseline", "--baseline and --focal together",
                             param_text::number(c.baseline > 0 ? c.focal : c.baseline));
      }};
  return table;
}

// The scale row allows 0.01 to 1, so images are only ever shrunk, never enlarged. The crop fields
// have no row here.
const ParamTable<PictureParams>& picture_param_table() {
  using P = PictureParams;
  static const ParamTable<P> table = {
      {number_row(&P::scale, "--scale", 0.01, 1.0, "scale of every image written (below 1: smaller, for previews)")},
      {}};
  return table;
}
