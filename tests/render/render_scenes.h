// Scenes with ground truth for the renderer's tests, rendered by the sample generator on
// small grids: the exposure's views and the true centre image and disparity.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "synth/render.h"
#include "synth/scene.h"
#include "test_support.h"
#include "views/viewCreate.h"

struct TruthScene {
  Geometry g;
  cv::Mat rgb, raw;                   // the exposure
  cv::Mat colour, disparity;          // truth on the full grid
  std::vector<cv::Mat> views, masks;  // cut from the exposure
  std::vector<cv::Mat> colour_views;  // every view in full colour
};

// A smooth texture (no fine grain), so that what a view pixel integrates and the mean of the
// true image over the same box differ little.
inline Texture smooth_texture(cv::Vec3d a, cv::Vec3d b, double scale) {
  Texture t;
  t.kind = Texture::noise;
  t.a = a;
  t.b = b;
  t.scale = scale;
  t.grain = 0;
  return t;
}

// Two planes: a background at d_back and a disc at d_front in front of it.
inline Scene disc_scene(const Geometry& g, double d_back, double d_front) {
  Layer back;
  back.d0 = d_back;
  back.texture = smooth_texture({60, 150, 90}, {220, 200, 140}, 10);
  Layer front;
  front.d0 = d_front;
  front.shape.kind = Shape::disc;
  front.shape.cy = 0.5 * g.high_y;
  front.shape.cx = 0.45 * g.high_x;
  front.shape.radius = 0.3 * g.high_y;
  front.texture = smooth_texture({30, 60, 200}, {150, 210, 250}, 6);
  return Scene({back, front}, 11);
}

// Renders the scene's exposure on g (full box integration, no noise) and cuts its views.
inline TruthScene render_truth_scene(const Scene& scene, const Geometry& g) {
  TruthScene t;
  t.g = g;
  RenderOptions o;
  o.raw_size = raw_size_for(g);
  const RenderedExposure e = render_exposure(scene, g, o);
  t.rgb = e.rgb;
  t.raw = e.raw;
  t.colour = e.truth_colour;
  t.disparity = e.truth_disparity;
  t.views.resize(view_count);
  t.masks.resize(view_count);
  viewCreate vc(e.rgb, e.raw, g);
  vc.extract_viewandmask(e.raw, t.views.data(), t.masks.data());
  t.colour_views.resize(view_count);
  for (int i = 0; i < view_count; ++i) vc.extract_colour_view(e.rgb, i, t.colour_views[i]);
  return t;
}
