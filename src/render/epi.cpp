// Epipolar images from the views and from rendered viewpoints.
#include "render/epi.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "render/view_warp.h"

namespace {

// Grid index of the k-th viewpoint of the EPI: along the centre row or column of views.
Viewpoint epi_viewpoint(EpiLine kind, int k) {
  // The centre index of the grid; with the nine views per line of the header it is 4, so a row EPI
  // walks the viewpoints (4, 0) to (4, 8).
  const double centre = (view_grid - 1) / 2;
  return kind == EpiLine::row ? Viewpoint{centre, static_cast<double>(k)}
                              : Viewpoint{static_cast<double>(k), centre};
}

// Row-major index of a grid viewpoint; fractional coordinates are truncated, so only whole grid
// positions, such as those from epi_viewpoint, name a view.
int view_index(Viewpoint p) { return static_cast<int>(p.row) * view_grid + static_cast<int>(p.col); }

}  // namespace

int epi_view_line(EpiLine kind, int line, const Geometry& g) {
  const double scale = kind == EpiLine::row ? g.yscale() : g.xscale();
  const int last = (kind == EpiLine::row ? g.low_y : g.low_x) - 1;
  return std::min(last, std::max(0, static_cast<int>(std::lround(line / scale))));
}

int epi_grid_line(EpiLine kind, int line, const Geometry& g) {
  const double scale = kind == EpiLine::row ? g.yscale() : g.xscale();
  const int last = (kind == EpiLine::row ? g.high_y : g.high_x) - 1;
  return std::min(last, static_cast<int>(std::lround(epi_view_line(kind, line, g) * scale)));
}

std::vector<int> epi_views(EpiLine kind) {
  std::vector<int> v;
  // k runs from 0 to view_grid - 1 along the centre row or column, which is the order of the EPI's
  // lines.
  for (int k = 0; k < view_grid; ++k) v.push_back(view_index(epi_viewpoint(kind, k)));
  return v;
}

cv::Mat epi_from_views(const std::vector<cv::Mat>& colour, EpiLine kind, int line, const Geometry& g) {
  CV_Assert(static_cast<int>(colour.size()) == view_grid);
  const bool rows = kind == EpiLine::row;
  const int length = rows ? g.high_x : g.high_y;
  const double scale = rows ? g.xscale() : g.yscale();
  const int view_line = epi_view_line(kind, line, g);
  cv::Mat epi(rows ? view_grid : length, rows ? length : view_grid, CV_32FC3);
  for (int k = 0; k < view_grid; ++k) {
    // A view column is transposed to a single row, so the same horizontal resampling below serves
    // both kinds.
    const cv::Mat cut = rows ? colour[k].row(view_line) : cv::Mat(colour[k].col(view_line).t());
    for (int t = 0; t < length; ++t) {
      // Full-grid position t lies at view position t / scale; linear between the two nearest.
      const double v = t / scale;
      // Both neighbours are clamped to the last view sample, so positions past the end repeat it:
      // v = 5.5 with 5 samples gives a = b = 4, and the blend returns sample 4 whatever f is.
      const int a = std::min(cut.cols - 1, static_cast<int>(std::floor(v)));
      const int b = std::min(cut.cols - 1, a + 1);
      const float f = static_cast<float>(v - a);
      const cv::Vec3f c = (1 - f) * cut.at<cv::Vec3f>(0, a) + f * cut.at<cv::Vec3f>(0, b);
      if (rows)
        epi.at<cv::Vec3f>(k, t) = c;
      else
        epi.at<cv::Vec3f>(t, k) = c;
    }
  }
  return epi;
}

cv::Mat epi_from_reconstruction(const cv::Mat& image, const cv::Mat& disparity, EpiLine kind,
                                int line, const Geometry& g, const WarpParams& wp) {
  const bool rows = kind == EpiLine::row;
  // The line is cut at the full-grid position that matches epi_view_line, so it lines up with
  // epi_from_views for the same `line`.
  const int at = epi_grid_line(kind, line, g);
  cv::Mat epi(rows ? view_grid : image.rows, rows ? image.cols : view_grid, CV_32FC3);
  for (int k = 0; k < view_grid; ++k) {
    // Every viewpoint is rendered in full only to take one line from it, so one EPI costs
    // view_grid renders.
    const RenderedView v = render_viewpoint(image, disparity, epi_viewpoint(kind, k), g, wp);
    if (rows)
      v.image.row(at).copyTo(epi.row(k));
    else
      v.image.col(at).copyTo(epi.col(k));
  }
  return epi;
}

cv::Mat epi_side_by_side(const cv::Mat& from_views, const cv::Mat& rendered, EpiLine kind,
                         const EpiParams& p) {
  const bool rows = kind == EpiLine::row;
  // Nearest-neighbour resizing repeats each viewpoint's line row_height times across the viewpoint
  // axis; an empty input stays empty.
  auto thicken = [&](const cv::Mat& epi) {
    cv::Mat big;
    if (!epi.empty())
      cv::resize(epi, big, cv::Size(), rows ? 1 : p.row_height, rows ? p.row_height : 1, cv::INTER_NEAREST);
    return big;
  };
  std::vector<cv::Mat> parts;
  for (const cv::Mat& epi : {thicken(from_views), thicken(rendered)}) {
    if (epi.empty()) continue;
    // A white separator goes only between two present EPIs, sized across the EPI that follows it.
    if (!parts.empty())
      parts.emplace_back(rows ? p.gap : epi.rows, rows ? epi.cols : p.gap, CV_32FC3, cv::Scalar::all(255));
    parts.push_back(epi);
  }
  cv::Mat out;
  // With both inputs empty the result is an empty Mat.
  if (parts.empty()) return out;
  if (rows)
    cv::vconcat(parts, out);
  else
    cv::hconcat(parts, out);
  return out;
}
