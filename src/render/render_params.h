// Every tuning value of the light-field renderer with its default, declared once: the
// command line of plenosr-render fills these, tests and other callers set them directly.
#pragma once

#include <string>

// New viewpoints: forward warp of the image by its disparity map with a z-buffer.
struct WarpParams {
  // Splats whose disparity lies within this of the nearest one at a pixel belong to the
  // same surface and are blended; farther ones are behind it (disparity units).
  double surface_tolerance = 0.3;
  // Uncovered share of a pixel (nothing lands on it) below which it is renormalised from what
  // did land instead of filled from the background; above one half it counts as filled.
  double fill_threshold = 0.02;
  bool fill_holes = true;  // false: uncovered pixels stay black
};

// Refocusing with a synthetic aperture.
struct RefocusParams {
  double focus = 0;     // disparity brought into focus (the disparity map's unit)
  double aperture = 4;  // radius of the synthetic aperture, view steps (the views span -4..4)
  // Depth layers are at most this wide in blur radius (pixels), so that the pixels of one
  // layer, blended without occlusion between them, blur alike.
  double layer_radius_step = 0.5;
  int max_layers = 256;
  double max_radius = 64;  // blur radii are capped here (pixels)
};

// Focal stack: count images at disparities evenly spaced over the range plenosr searched
// (its --min-disparity and --max-disparity, depth/depth_params.h).
struct StackParams {
  int count = 9;
};

// Parallax animation: viewpoints on a circle around the centre view or along a path.
struct AnimationParams {
  int frames = 60;
  double radius = 3;   // circle radius, view steps
  double fps = 30;
  // The video is the frames scaled down to at most this width (rounded down to even; 0: the
  // frames' own width). Browsers and players show it at a screen's size; the PNG frames keep
  // every pixel, and the encoder's time grows with the area.
  int video_width = 1280;
  std::string video_name = "parallax.mp4";
};

// Epipolar images.
struct EpiParams {
  int row_height = 8;  // pixels each viewpoint's line is drawn tall (wide, for columns)
  int gap = 6;         // white pixels between the image from the views and the rendered one
};

// Point cloud.
struct CloudParams {
  bool ascii = false;
  // Metric coordinates when both are positive: baseline between neighbouring views (metres
  // per view step) and focal length (pixels of the full grid).
  double baseline = 0;
  double focal = 0;
  // Distance of the plane in focus (disparity 0), metres; 0: disparity 0 lies at infinity.
  double focus_distance = 0;
};

// Pictures as written.
struct PictureParams {
  // Region kept of every image written, before scaling: columns x, x + width, rows y,
  // y + height (a width of 0 keeps the whole image).
  int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
  // Scale of every image written (refocus, view and mask, stack, frames, EPI, shift-and-sum):
  // 1 keeps the computed size; below 1 shrinks by area averaging, for previews.
  double scale = 1;
};
