// One invocation of plenosr-render: where the image and disparity map come from, which
// output is made, and the renderer's parameters (each default declared once, in
// render/render_params.h).
#pragma once

#include <string>
#include <vector>

#include "depth/depth_params.h"
#include "render/epi.h"
#include "render/render_params.h"
#include "render/run_result.h"
#include "render/viewpoint.h"

enum class RenderAction { none, view, refocus, stack, from_views, animation, epi, cloud };

struct RenderCommand {
  // Inputs: an image and its disparity map, or a run's output root.
  std::string image, depth, run;
  ResultMode mode = ResultMode::any;
  // The exposure the views are cut from (shift-and-sum, EPIs); empty: the default place.
  std::string rgb, raw, geometry;
  std::string output;  // a file, or a directory for the stack and the animation

  RenderAction action = RenderAction::none;
  Viewpoint view;
  std::string mask;  // --view: where to write the mask of filled pixels ("" none)
  RefocusParams refocus;
  bool aperture_given = false;
  StackParams stack;
  DepthParams searched;  // the run's searched range: the stack's range
  AnimationParams animation;
  std::vector<Viewpoint> path;  // the animation's path; empty: a circle
  EpiLine epi_kind = EpiLine::row;
  int epi_line = 0;
  EpiParams epi;
  CloudParams cloud;
  WarpParams warp;
  PictureParams picture;
  int threads = 0;
  bool quiet = false;
};

// Runs the command; returns the exit status (throws RunError on failure).
int run_render(const RenderCommand& c);
