// Viewpoints of a parallax animation: a circle around the centre view, or a path through
// the aperture.
#pragma once

#include <vector>

#include "render/viewpoint.h"

// `frames` viewpoints evenly spaced on a circle of `radius` view steps around the centre
// view, starting to its right and turning counter-clockwise as seen on the image; the last
// frame is one step short of the first, so the animation loops without a repeated frame.
std::vector<Viewpoint> circle_path(double radius, int frames);

// `frames` viewpoints evenly spaced by distance along the polyline through `points`, from
// the first point to the last (both included; frames >= 2). A single point gives it
// `frames` times.
std::vector<Viewpoint> polyline_path(const std::vector<Viewpoint>& points, int frames);
