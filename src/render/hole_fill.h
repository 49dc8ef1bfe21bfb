// Filling what a forward warp leaves uncovered: the background that a nearer surface hid
// from the centre view, and the border a viewpoint moves in from. Each such pixel takes the
// colour of the nearest covered pixel along the direction of parallax on the side that lies
// farther away (smaller disparity), so a hole never takes the colour of the surface that
// moved off it.
#pragma once

#include <opencv2/core.hpp>

#include "render/render_params.h"
#include "render/view_warp.h"

// view: image (CV_32FC3, the colour of what landed on each pixel), disparity (CV_32F, of
// what landed) and covered (CV_32F, the share of each pixel that something covers) of a warp.
// direction: the warp's displacement per unit disparity (rows, columns). A pixel covered
// less than fully (by more than wp.fill_threshold) is blended with its fill by the uncovered
// share and counts as filled (view.filled) when that share exceeds one half. Without
// wp.fill_holes the uncovered share stays black. Sets view.filled.
void fill_uncovered(RenderedView& view, cv::Vec2d direction, const WarpParams& wp);
