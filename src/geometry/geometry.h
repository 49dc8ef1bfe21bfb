// Shared geometry of the lenslet camera: sensor and grid sizes, scales between the view grid
// and the full-resolution grid, the hexagonal lenslet grid, the colour-filter mosaic, view
// indices, view footprints and disparity shifts. Every stage takes its sizes from a Geometry;
// the default one is the built-in camera unit, and a geometry file describes any other.
#pragma once

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

// Constants of the calibrated camera (internal linkage: every source file has its own copy).
constexpr int high_y = 1634;  // rows of the full-resolution grid
constexpr int high_x = 2450;  // columns of the full-resolution grid
constexpr int low_y = 433;    // rows of a sub-aperture view (one per lenslet row)
constexpr int low_x = 1084;   // columns of a sub-aperture view (two per lenslet of a row)
constexpr double xscale = static_cast<double>(high_x) / low_x;  // 2.2601476014760147
constexpr double yscale = static_cast<double>(high_y) / low_y;  // 3.7736720554272516
constexpr int sensor_y = 5368;  // rows of the raw exposure
constexpr int sensor_x = 7728;  // columns of the raw exposure

constexpr int view_grid = 9;                       // 9 x 9 viewpoints
constexpr int view_count = view_grid * view_grid;  // 81
constexpr int center_view = 40;
constexpr int no_sample = 3;  // mask value of a view pixel without a raw sample

// Divisor of the vertical disparity shift: the literal, not the full-precision sqrt(3).
constexpr double vertical_divisor = 1.73205080757;

// Sizes, scales and lenslet calibration. The default holds exactly the constants above;
// tests build smaller ones so the same code runs on tiny grids.
struct Geometry {
  int sensor_rows = ::sensor_y;
  int sensor_cols = ::sensor_x;
  int high_y = ::high_y;
  int high_x = ::high_x;
  int low_y = ::low_y;
  int low_x = ::low_x;

  // Lenslet grid: rows of lenslets (= low_y) and lenslets per row (= low_x / 2).
  int lens_rows = ::low_y;
  int lens_cols = ::low_x / 2;
  double pitch_y = 12.37046396;   // distance between lenslet rows, raw pixels
  double pitch_x = 14.28239569;   // distance between lenslets of a row, raw pixels
  double theta = 0.0008988660784; // tilt of the lenslet grid, radians
  double origin_y = 11.77484499;  // raw row of lenslet (0, 0)
  double origin_x = 1.084513694;  // raw column of lenslet (0, 0)

  // Full-resolution columns (rows) per view column (row).
  double xscale() const { return static_cast<double>(high_x) / low_x; }
  double yscale() const { return static_cast<double>(high_y) / low_y; }
  // xscale in single precision, as the disparity ladder and the depth grey scale use it.
  float xscale_f() const { return static_cast<float>(xscale()); }
  // A disparity given in view columns per view step (as the search range is given) in
  // full-grid columns per view step, the unit of every disparity map: d * xscale_f.
  float full_grid_disparity(int d) const { return static_cast<float>(d) * xscale_f(); }

  double skew_y() const { return std::tan(theta) * pitch_x; }   // row shift per lenslet step
  double skew_x() const { return std::tan(-theta) * pitch_y; }  // column shift per lenslet row

  // Reference point of lenslet c in lenslet row r, raw (row, column); odd rows sit half a
  // pitch to the left. The additions are grouped exactly as calibrated.
  double lenslet_row(int r, int c) const { return (origin_y + r * pitch_y) + c * skew_y(); }
  double lenslet_col(int r, int c) const {
    const double start = (r % 2 == 0) ? origin_x : origin_x - pitch_x / 2.0;
    return (start + c * pitch_x) + r * skew_x();
  }
  // View column that lenslet c of row r fills.
  static int lenslet_view_col(int r, int c) { return (r % 2 == 0) ? 2 * c + 1 : 2 * c; }

  // Centre of the micro-image of lenslet (r, c), raw (row, column): one row above and six
  // columns right of the reference point, the middle of the 9 x 9 sampling block.
  double centre_row(int r, int c) const;
  double centre_col(int r, int c) const;
  // The lenslet whose micro-image centre lies nearest raw (y, x); r and c follow the grid's
  // formula beyond its counts too.
  void nearest_lenslet(double y, double x, int& r, int& c) const;

  cv::Size sensor_size() const { return cv::Size(sensor_cols, sensor_rows); }

  int full_pixels() const { return high_y * high_x; }
  bool operator==(const Geometry& o) const;
};

inline bool Geometry::operator==(const Geometry& o) const {
  return sensor_rows == o.sensor_rows && sensor_cols == o.sensor_cols && high_y == o.high_y &&
         high_x == o.high_x && low_y == o.low_y && low_x == o.low_x &&
         lens_rows == o.lens_rows && lens_cols == o.lens_cols && pitch_y == o.pitch_y &&
         pitch_x == o.pitch_x && theta == o.theta && origin_y == o.origin_y &&
         origin_x == o.origin_x;
}

// Sampling offset of view i under a lenslet, raw rows and columns from the rounded
// reference point: dy in -5..3, dx in 2..10.
inline int view_sample_dy(int i) { return i / view_grid - 5; }
inline int view_sample_dx(int i) { return i % view_grid + 2; }

inline double Geometry::centre_row(int r, int c) const {
  return lenslet_row(r, c) + view_sample_dy(center_view);
}
inline double Geometry::centre_col(int r, int c) const {
  return lenslet_col(r, c) + view_sample_dx(center_view);
}

inline void Geometry::nearest_lenslet(double y, double x, int& r, int& c) const {
  // The grid is nearly a lattice: the rounded row and column are right or one off, so the
  // nearest centre lies among their neighbours.
  const int r0 = static_cast<int>(std::lround((y - centre_row(0, 0)) / pitch_y));
  double best = 1e300;
  for (int rr = r0 - 2; rr <= r0 + 2; ++rr) {
    const int c0 = static_cast<int>(std::lround((x - centre_col(rr, 0)) / pitch_x));
    for (int cc = c0 - 2; cc <= c0 + 2; ++cc) {
      const double d = std::hypot(centre_row(rr, cc) - y, centre_col(rr, cc) - x);
      if (d < best) best = d, r = rr, c = cc;
    }
  }
}

// Pitches of sensor edge a grid may leave uncovered: a unit's grid drifts by up to about two
// from the built-in one (tilt and offset), and the lenslets beyond the sensor are not read.
constexpr double covered_margin = 3.0;

// Colour-filter channel of a raw pixel by the parity of its row and column:
// (even, even) green 1, (even, odd) red 2, (odd, even) blue 0, (odd, odd) green 1.
inline int mosaic_channel(int row, int col) {
  if ((row & 1) == 0) return (col & 1) == 0 ? 1 : 2;
  return (col & 1) == 0 ? 0 : 1;
}

// Where view pixel (k, n) lands on the full grid: the footprint's top-left pixel and the
// single-precision fractions towards its right and lower neighbours.
struct Footprint {
  int iy, ix;
  float wy, wx;
};
inline Footprint view_footprint(int k, int n, double ys, double xs) {
  const double fy = k * ys, fx = n * xs;
  const int iy = static_cast<int>(fy), ix = static_cast<int>(fx);
  return {iy, ix, static_cast<float>(fy) - static_cast<float>(iy),
          static_cast<float>(fx) - static_cast<float>(ix)};
}
// The footprint's 2 x 2 pixels lie inside a grid of rows x cols.
inline bool footprint_inside(const Footprint& f, int rows, int cols) {
  return f.iy >= 0 && f.iy <= rows - 2 && f.ix >= 0 && f.ix <= cols - 2;
}

// View offset of view i from the centre view, in view-grid steps: (4 - i div 9, 4 - i mod 9).
inline int view_offset_y(int i) { return 4 - i / view_grid; }
inline int view_offset_x(int i) { return 4 - i % view_grid; }
// The same for a position in the grid of views given as row or column (0 .. 8, fractions
// name viewpoints between the views): 4 - position.
inline double grid_offset(double position) { return (view_grid - 1) / 2 - position; }

// Full-grid displacement of a point with disparity d seen from a viewpoint at offset (vy, vx)
// from the centre view: rows, then columns. The vertical one is computed strictly left to
// right in double precision.
inline double disparity_rows(double d, double vy, const Geometry& g) {
  return d * vy / vertical_divisor * g.yscale() / g.xscale();
}
inline double disparity_cols(double d, double vx) { return d * vx; }

// Disparity shift of a pixel with disparity d in a view with offset (vy, vx), rounded to
// whole pixels (cvRound halves to even): rows, then columns.
inline int disparity_shift_rows(double d, int vy, const Geometry& g) {
  return cvRound(disparity_rows(d, vy, g));
}
inline int disparity_shift_cols(double d, int vx) { return cvRound(disparity_cols(d, vx)); }

// Full-grid displacement (rows, columns) per unit of disparity of a viewpoint at view offset
// (vy, vx) from the centre view, fractions and offsets beyond the 9 x 9 views allowed.
struct ViewDirection {
  double wy = 0, wx = 0;
};
inline ViewDirection view_direction(double vy, double vx, const Geometry& g) {
  return {disparity_rows(1.0, vy, g), disparity_cols(1.0, vx)};
}
// The same for view i.
inline ViewDirection view_direction(int view, const Geometry& g) {
  return view_direction(view_offset_y(view), view_offset_x(view), g);
}
