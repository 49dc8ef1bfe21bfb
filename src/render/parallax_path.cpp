// Circle and polyline paths through the aperture.
#include "render/parallax_path.h"

#include <cmath>

std::vector<Viewpoint> circle_path(double radius, int frames) {
  const Viewpoint centre;
  std::vector<Viewpoint> path;
  for (int k = 0; k < frames; ++k) {
    // The angle covers k / frames of a full turn, so frame `frames` would equal frame 0 and is not
    // produced; the row falls with sin, moving up the image during the first quarter turn.
    const double angle = 2.0 * M_PI * k / frames;
    path.push_back({centre.row - radius * std::sin(angle), centre.col + radius * std::cos(angle)});
  }
  return path;
}

std::vector<Viewpoint> polyline_path(const std::vector<Viewpoint>& points, int frames) {
  std::vector<double> at{0.0};  // distance along the path to each point
  for (size_t i = 1; i < points.size(); ++i)
    at.push_back(at.back() + std::hypot(points[i].row - points[i - 1].row, points[i].col - points[i - 1].col));
  std::vector<Viewpoint> path;
  const double total = at.back();
  size_t seg = 1;
  for (int k = 0; k < frames; ++k) {
    // With fewer than two points or a path of zero length, every frame repeats the first point, so
    // `points` must not be empty.
    if (points.size() < 2 || total <= 0) {
      path.push_back(points.front());
      continue;
    }
    const double s = frames > 1 ? total * k / (frames - 1) : 0.0;
    while (seg + 1 < points.size() && at[seg] < s) ++seg;
    const double len = at[seg] - at[seg - 1];
    const double t = len > 0 ? std::min(1.0, (s - at[seg - 1]) / len) : 1.0;
    const Viewpoint& a = points[seg - 1];
    const Viewpoint& b = points[seg];
    path.push_back({a.row + t * (b.row - a.row), a.col + t * (b.col - a.col)});
  }
  return path;
}
