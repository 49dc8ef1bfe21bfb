// The optics of a camera unit between the main lens and the sensor, shared by every exposure
// the generator renders (scene and white alike): each lenslet images the main lens's
// aperture onto the sensor as its micro-image, a disc of light centred on the micro-image
// centre and darker towards its rim. A second aperture of the main lens, seen off axis,
// clips the discs away from the sensor centre into cat's eyes; the lenslets blur their
// micro-images; natural vignetting darkens the corners; the colour filters scale each pixel
// by their channel's response.
#pragma once

#include <functional>
#include <opencv2/core.hpp>

#include "geometry/geometry.h"

struct Optics {
  double aperture = 0.9;      // micro-image diameter, share of the lenslet spacing
  double shading = 0.2;       // light lost at a micro-image's rim, share of its centre's (0: none)
  double cats_eye = 0.35;     // share of a corner micro-image's diameter the second aperture
                              // cuts off (0: no mechanical vignetting)
  double corner_level = 0.55; // natural vignetting: light at the sensor's corners, share of
                              // the centre's (1: none)
  double blur = 0.6;          // standard deviation of the lenslets' Gaussian blur, raw pixels
  cv::Vec3d response{0.6, 1.0, 0.75};  // colour-filter responses of blue, green and red

  // Every effect off: micro-images of the whole lenslet spacing, evenly lit, unclipped,
  // sharp, no vignetting, equal responses.
  static Optics ideal();
};

// One micro-image: the disc (cy, cx, radius) clipped by the disc (qy, qx, clip_radius).
struct MicroImage {
  double cy, cx, radius, qy, qx, clip_radius, shading;
  // Light at (y, x) relative to the micro-image's centre.
  double light(double y, double x) const;
  // Pixel (y, x) (its centre) area-averaged: supersampled where a rim crosses it.
  double pixel(int y, int x) const;
};

// The optics laid over one unit's lenslet grid and sensor.
class LensletOptics {
 public:
  LensletOptics(const Geometry& g, const Optics& o);

  const Geometry& geometry() const { return g_; }
  const Optics& optics() const { return o_; }
  double radius() const { return radius_; }

  // The micro-image of lenslet (r, c); any r and c, also beyond the grid.
  MicroImage micro_image(int r, int c) const;
  // Natural vignetting at raw pixel (y, x): 1 at the sensor centre, corner_level at its corners.
  double vignetting(int y, int x) const;
  // Filter response of raw pixel (y, x)'s mosaic channel.
  double response(int y, int x) const { return o_.response[mosaic_channel(y, x)]; }

  // Calls visit(r, c, y, x, light) for every sensor pixel (y, x) within reach of the
  // micro-image of lenslet (r, c) (light 0 outside it), for every lenslet of the grid and the
  // lenslets beyond it that light the sensor's edges. Touching micro-images share their rim
  // pixels; lenslet rows of one parity lie two row pitches apart, far enough never to share a
  // pixel, so each parity's rows are visited in parallel, the even ones first: a visit that
  // adds to the pixel's own value gets the same sums on every thread count.
  void draw(const std::function<void(int r, int c, int y, int x, double light)>& visit) const;

 private:
  Geometry g_;
  Optics o_;
  double mid_y_, mid_x_, half_diag_, radius_, clip_radius_, shift_per_px_;
};

// Radiance (BGR, 0..255) that lenslet (r, c) brings to raw pixel (y, x).
using RadianceFn = std::function<cv::Vec3f(int r, int c, int y, int x)>;

// The light on the sensor through the optics, both blurred by the lenslets, the sensor size.
struct SensorLight {
  cv::Mat white;  // CV_32F: the flat field's, every micro-image with its light (centre 1)
  cv::Mat scene;  // CV_32FC3: each pixel's light times the radiance its lenslet brings it
};
// Draws the flat field's light and, given a radiance, the scene's (else scene stays empty).
SensorLight sensor_light(const LensletOptics& optics, const RadianceFn* radiance);

// dst = src blurred by the lenslets' Gaussian (standard deviation sigma, raw pixels; src itself
// when sigma is 0). Bands of whole rows side by side, each reading its neighbours' rows, so
// every pixel gets the same sum on every thread count.
void blur_micro_images(const cv::Mat& src, cv::Mat& dst, double sigma);
