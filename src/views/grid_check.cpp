// Grid fit: mean contrast of micro-image centres against gaps, for the grid as given and
// moved, per region of the sensor.
#include "views/grid_check.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/execution.h"

namespace {

constexpr int regions = 3;
// Lenslets sampled per region: about `wanted`, and a region with fewer than `least` is not
// judged, so that content without micro-images (noise) can never show the contrast below.
constexpr int wanted = 800, least = 400;
constexpr int reach_x = 7, reach_y = 6;  // moves tried, pixels either way
// A region is judged when some move shows this much contrast (8-bit units), and misplaced
// when a move of at least min_move pixels beats the grid as given by the margin.
constexpr double min_contrast = 10;
constexpr int min_move = 3;
constexpr double margin_share = 0.3, margin_least = 5;

// Mean of the 3 x 3 raw pixels around (row, col); -1 if they leave the image.
inline int box3(const cv::Mat& raw, int row, int col) {
  if (row < 1 || col < 1 || row >= raw.rows - 1 || col >= raw.cols - 1) return -1;
  int sum = 0;
  for (int y = row - 1; y <= row + 1; ++y) {
    const uchar* p = raw.ptr<uchar>(y);
    sum += p[col - 1] + p[col] + p[col + 1];
  }
  return sum;
}

}  // namespace

GridFit check_grid_fit(const cv::Mat& raw, const Geometry& g) {
  const int moves_x = 2 * reach_x + 1, moves_y = 2 * reach_y + 1;
  const int cells = regions * regions;
  // Per region and move: summed centre-minus-gap over the lenslets sampled, and their count.
  std::vector<double> sum(static_cast<size_t>(cells) * moves_x * moves_y, 0.0);
  std::vector<int> count(sum.size(), 0);
  const int lenslet_step = std::max(
      1, static_cast<int>(std::sqrt(static_cast<double>(g.lens_rows) * g.lens_cols / (cells * wanted))));
  parallel_items(moves_y, [&](int my) {
    const int dy = my - reach_y;
    for (int r = 1; r + 1 < g.lens_rows; r += lenslet_step)
      for (int c = 1; c + 1 < g.lens_cols; c += lenslet_step) {
        const double cy = g.centre_row(r, c), cx = g.centre_col(r, c);
        // The gap between this lenslet, its right neighbour and the one below them.
        const double gy = (cy + g.centre_row(r, c + 1) + g.centre_row(r + 1, r % 2 == 0 ? c + 1 : c)) / 3;
        const double gx = (cx + g.centre_col(r, c + 1) + g.centre_col(r + 1, r % 2 == 0 ? c + 1 : c)) / 3;
        const int cell = std::min(regions - 1, std::max(0, static_cast<int>(cy * regions / raw.rows))) * regions +
                         std::min(regions - 1, std::max(0, static_cast<int>(cx * regions / raw.cols)));
        for (int mx = 0; mx < moves_x; ++mx) {
          const int dx = mx - reach_x;
          const int centre = box3(raw, static_cast<int>(std::lround(cy)) + dy, static_cast<int>(std::lround(cx)) + dx);
          const int gap = box3(raw, static_cast<int>(std::lround(gy)) + dy, static_cast<int>(std::lround(gx)) + dx);
          if (centre < 0 || gap < 0) continue;
          const size_t k = (static_cast<size_t>(cell) * moves_y + my) * moves_x + mx;
          sum[k] += (centre - gap) / 9.0;
          ++count[k];
        }
      }
  });
  GridFit fit;
  for (int cell = 0; cell < cells; ++cell) {
    if (count[(static_cast<size_t>(cell) * moves_y + reach_y) * moves_x + reach_x] < least) continue;
    const auto mean = [&](int my, int mx) {
      const size_t k = (static_cast<size_t>(cell) * moves_y + my) * moves_x + mx;
      return count[k] > 0 ? sum[k] / count[k] : 0.0;
    };
    const double given = mean(reach_y, reach_x);
    double best = given;
    cv::Point2i best_move(0, 0);
    for (int my = 0; my < moves_y; ++my)
      for (int mx = 0; mx < moves_x; ++mx) {
        if (std::max(std::abs(mx - reach_x), std::abs(my - reach_y)) < min_move) continue;
        if (mean(my, mx) > best) best = mean(my, mx), best_move = cv::Point2i(mx - reach_x, my - reach_y);
      }
    if (std::max(best, given) < min_contrast) continue;
    ++fit.judged;
    if (best > given + std::max(margin_least, margin_share * best)) {
      if (fit.misplaced++ == 0) fit.move = best_move;
    }
  }
  return fit;
}
