// Hole filling from the background side, along the direction of parallax.
#include "render/hole_fill.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/execution.h"

namespace {

// A pixel at least half covered is a source of fill colour.
constexpr float source_coverage = 0.5f;

struct Candidate {
  bool found = false;
  cv::Point at;
};

// The nearest source pixel from p in steps of (sy, sx), at most `limit` steps away.
Candidate walk(const cv::Mat& covered, cv::Point p, double sy, double sx, int limit) {
  for (int k = 1; k <= limit; ++k) {
    const int y = static_cast<int>(std::lround(p.y + k * sy));
    const int x = static_cast<int>(std::lround(p.x + k * sx));
    if (y < 0 || y >= covered.rows || x < 0 || x >= covered.cols) break;
    if (covered.at<float>(y, x) >= source_coverage) return {true, cv::Point(x, y)};
  }
  return {};
}

// What one uncovered pixel takes.
struct Fill {
  cv::Point at;
  cv::Vec3f colour;
  float disparity;
};

}  // namespace

void fill_uncovered(RenderedView& view, cv::Vec2d direction, const WarpParams& wp) {
  const cv::Mat& covered = view.covered;
  const int rows = covered.rows, cols = covered.cols;
  view.filled.create(rows, cols, CV_8U);
  view.filled.setTo(0);
  // Unit steps along the parallax (the larger component one pixel); straight across rows
  // when the viewpoint is the centre's and nothing moves.
  const double big = std::max(std::fabs(direction[0]), std::fabs(direction[1]));
  const double sy = big > 0 ? direction[0] / big : 0.0, sx = big > 0 ? direction[1] / big : 1.0;
  // A hole is rarely longer than the spread of disparities times the step, or than the
  // largest displacement where the view moves in from the border; longer walks come second.
  double dmin = 0, dmax = 0;
  cv::minMaxLoc(view.disparity, &dmin, &dmax);
  const double spread = (dmax - dmin) + std::max(std::fabs(dmin), std::fabs(dmax));
  const int usual = static_cast<int>(std::ceil(spread * std::max(big, 1.0))) + 4;
  const int limit = std::max(rows, cols);
  const float threshold = static_cast<float>(wp.fill_threshold);
  // With nothing covered at all (every pixel moved off the image) there is nothing to fill
  // from, and every walk would cross the whole image.
  const bool any_source = cv::countNonZero(covered >= source_coverage) > 0;

  // Fills are found from the unfilled maps first and applied after, so no pixel sees
  // another's fill and the result does not depend on the bands.
  std::vector<std::vector<Fill>> found(static_cast<size_t>(rows));
  parallel_bands(rows, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* cov = covered.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        if (1.0f - cov[x] <= threshold || !wp.fill_holes || !any_source) continue;
        const cv::Point p(x, y);
        Candidate a = walk(covered, p, sy, sx, usual), b = walk(covered, p, -sy, -sx, usual);
        if (!a.found && !b.found) {
          a = walk(covered, p, sy, sx, limit);
          b = walk(covered, p, -sy, -sx, limit);
        }
        if (!a.found && !b.found) continue;  // nothing covered on the line: keep what landed
        const bool take_a = !b.found || (a.found && view.disparity.at<float>(a.at) <= view.disparity.at<float>(b.at));
        const cv::Point src = take_a ? a.at : b.at;
        found[y].push_back({p, view.image.at<cv::Vec3f>(src), view.disparity.at<float>(src)});
      }
    }
  });
  parallel_bands(rows, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* cov = covered.ptr<float>(y);
      cv::Vec3f* out = view.image.ptr<cv::Vec3f>(y);
      if (!wp.fill_holes) {
        for (int x = 0; x < cols; ++x)
          if (1.0f - cov[x] > threshold) out[x] *= cov[x];
        continue;
      }
      for (const Fill& f : found[y]) {
        const int x = f.at.x;
        const float open = 1.0f - cov[x];
        out[x] = cov[x] * out[x] + open * f.colour;
        if (open > source_coverage) {
          view.disparity.at<float>(y, x) = f.disparity;
          view.filled.at<uchar>(y, x) = 255;
        }
      }
    }
  });
}
