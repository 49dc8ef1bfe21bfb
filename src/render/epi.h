// Epipolar images: one line of the scene seen from the nine viewpoints of the centre row of
// views (a horizontal EPI, through a row) or of the centre column (a vertical EPI, through a
// column), one above the other (side by side for columns). A point of disparity d traces a
// straight line whose slope is its disparity. The views' EPI and the reconstruction's,
// rendered from the same viewpoints, are drawn next to each other for comparison.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "geometry/geometry.h"
#include "render/render_params.h"

enum class EpiLine { row, column };

// The view row (view column) nearest to full-grid row (column) `line`, and the full-grid line
// it lies on: both EPIs cut the scene there.
int epi_view_line(EpiLine kind, int line, const Geometry& g);
int epi_grid_line(EpiLine kind, int line, const Geometry& g);

// The views an EPI takes, in its order: the centre row of views (row EPIs) or the centre
// column (column EPIs).
std::vector<int> epi_views(EpiLine kind);

// From the views: colour[k] is view epi_views(kind)[k] in full colour (viewCreate's
// colour_view). Each view's line, resampled to the full grid's length (g.high_x for rows,
// g.high_y for columns), makes one line of the EPI: 9 x high_x for rows, high_y x 9 for
// columns; CV_32FC3.
cv::Mat epi_from_views(const std::vector<cv::Mat>& colour, EpiLine kind, int line, const Geometry& g);

// From the reconstruction (image and disparity on the full grid): the same 9 viewpoints
// rendered by view_warp, the line cut from each.
cv::Mat epi_from_reconstruction(const cv::Mat& image, const cv::Mat& disparity, EpiLine kind,
                                int line, const Geometry& g, const WarpParams& wp);

// The two EPIs, each viewpoint's line drawn p.row_height pixels thick, separated by a white
// gap: stacked for row EPIs, side by side for column EPIs. Either may be empty (left out).
cv::Mat epi_side_by_side(const cv::Mat& from_views, const cv::Mat& rendered, EpiLine kind,
                         const EpiParams& p);
