// New viewpoints: the forward warp moves every pixel as the camera's geometry says, the
// nearest surface wins, disoccluded holes take the background and never the foreground,
// views rendered from the truth match the views of a rendered exposure, and the result is
// the same at every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "core/execution.h"
#include "render/view_warp.h"
#include "render_measures.h"
#include "render_scenes.h"

namespace {

struct ThreadCount {
  explicit ThreadCount(int n) { execution().threads = n; }
  ~ThreadCount() { execution().threads = 0; }
};

cv::Mat random_float_image(cv::Size size, unsigned seed) {
  cv::Mat m;
  random_image(size, CV_8UC3, seed).convertTo(m, CV_32FC3);
  return m;
}

// Brightness-weighted centre of the image's first channel.
cv::Point2d centroid(const cv::Mat& image) {
  double sy = 0, sx = 0, s = 0;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const double v = image.at<cv::Vec3f>(y, x)[0];
      sy += v * y;
      sx += v * x;
      s += v;
    }
  return cv::Point2d(sx / s, sy / s);
}

}  // namespace

TEST(NewViews, CentreViewpointGivesTheImageBack) {
  const Geometry g = small_geometry(30, 30);
  const cv::Mat image = random_float_image(cv::Size(g.high_x, g.high_y), 3);
  const cv::Mat depth = realistic_depth(g, 4);
  const RenderedView v = render_viewpoint(image, depth, Viewpoint{4, 4}, g);
  EXPECT_TRUE(same_bytes(v.image, image));
  EXPECT_TRUE(same_bytes(v.disparity, depth));
  EXPECT_EQ(cv::countNonZero(v.filled), 0);
}

TEST(NewViews, PointsMoveByTheGeometrysDisplacement) {
  // A bright dot on a dark plane, all at one disparity: seen from any viewpoint, whole or
  // fractional, the dot moves by the disparity times that viewpoint's displacement.
  const Geometry g = small_geometry(30, 30);
  cv::Mat image(g.high_y, g.high_x, CV_32FC3, cv::Scalar::all(0));
  cv::circle(image, cv::Point(60, 55), 3, cv::Scalar::all(200), cv::FILLED);
  const cv::Point2d before = centroid(image);
  for (const double d : {1.3, -0.7}) {
    const cv::Mat depth(image.size(), CV_32F, cv::Scalar(d));
    for (const Viewpoint p : {Viewpoint{0, 0}, Viewpoint{8, 3}, Viewpoint{2.5, 6.25}}) {
      const cv::Point2d after = centroid(render_viewpoint(image, depth, p, g).image);
      EXPECT_NEAR(after.y - before.y, disparity_rows(d, 4 - p.row, g), 0.02) << d << " " << p.row;
      EXPECT_NEAR(after.x - before.x, disparity_cols(d, 4 - p.col), 0.02) << d << " " << p.col;
    }
  }
}

TEST(NewViews, NearerSurfaceCoversAndHolesTakeTheBackground) {
  // A red square at disparity 2 before a background of blue and green columns at 0, seen
  // from view column 0: the square moves 8 columns right, over the background, and uncovers
  // 8 columns on its left that the centre view never saw.
  const Geometry g = small_geometry(30, 30);
  cv::Mat image(g.high_y, g.high_x, CV_32FC3), depth(image.size(), CV_32F, cv::Scalar(0));
  for (int x = 0; x < image.cols; ++x)
    image.col(x).setTo(x % 2 ? cv::Scalar(255, 0, 0) : cv::Scalar(0, 255, 0));
  const cv::Rect square(40, 30, 30, 40);
  image(square).setTo(cv::Scalar(0, 0, 255));
  depth(square).setTo(2.0);
  const RenderedView v = render_viewpoint(image, depth, Viewpoint{4, 0}, g);
  const cv::Rect moved = square + cv::Point(8, 0), uncovered(square.x, square.y, 8, square.height);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const cv::Vec3f c = v.image.at<cv::Vec3f>(y, x);
      if (moved.contains(cv::Point(x, y))) {
        EXPECT_EQ(c, cv::Vec3f(0, 0, 255)) << y << "," << x;
        continue;
      }
      // Everywhere else only background colours: no red stretched into the hole.
      ASSERT_LT(c[2], 1.0f) << y << "," << x;
      const bool hole = uncovered.contains(cv::Point(x, y));
      EXPECT_EQ(v.filled.at<uchar>(y, x) != 0, hole) << y << "," << x;
      if (hole) {
        // The background beside the hole, on the side away from the square.
        EXPECT_EQ(c, image.at<cv::Vec3f>(y, square.x - 1)) << y << "," << x;
        EXPECT_EQ(v.disparity.at<float>(y, x), 0.0f);
      }
    }
}

TEST(NewViews, TrueViewsMatchTheViewsOfARenderedExposure) {
  // Rendered from the true image and disparity at a view's position and averaged over each
  // view pixel's box, every view agrees with the one cut from the exposure nearly as well as
  // the centre view does (which needs no warp; the bilinear splat of a fractional shift costs
  // up to about 4 dB on this clean scene), away from depth edges (where a view sees
  // background that the centre view hides); and everywhere far better than the unmoved image.
  Geometry g = small_geometry(50, 50);
  const TruthScene t = render_truth_scene(disc_scene(g, -1.0, 1.5), g);
  const cv::Mat edges = near_depth_edges(t.disparity, 12);
  const double centre = view_psnr(t.colour, t.views[center_view], t.masks[center_view], g, 12, edges);
  EXPECT_GT(centre, 50.0);
  for (int i : {0, 4, 8, 36, 44, 72, 76, 80, 30, 50}) {
    const RenderedView v = render_viewpoint(t.colour, t.disparity, view_position(i), g);
    const double inside = view_psnr(v.image, t.views[i], t.masks[i], g, 12, edges);
    const double rendered = view_psnr(v.image, t.views[i], t.masks[i], g, 12);
    const double unmoved = view_psnr(t.colour, t.views[i], t.masks[i], g, 12);
    std::printf("view %2d: %.2f dB away from depth edges (centre view %.2f dB), %.2f dB everywhere, unmoved %.2f dB\n",
                i, inside, centre, rendered, unmoved);
    EXPECT_GT(inside, centre - 4.0) << "view " << i;
    EXPECT_GT(rendered, 35.0) << "view " << i;
    EXPECT_GT(rendered, unmoved + 8.0) << "view " << i;
  }
}

TEST(NewViews, SameBytesAtEveryThreadCount) {
  const Geometry g = small_geometry(40, 40);
  const cv::Mat image = random_float_image(cv::Size(g.high_x, g.high_y), 8);
  const cv::Mat depth = realistic_depth(g, 9);
  RenderedView one;
  {
    ThreadCount t(1);
    one = render_viewpoint(image, depth, Viewpoint{1.5, 7.25}, g);
  }
  for (int n : {2, 3, 7}) {
    ThreadCount t(n);
    const RenderedView many = render_viewpoint(image, depth, Viewpoint{1.5, 7.25}, g);
    EXPECT_TRUE(same_bytes(one.image, many.image)) << n;
    EXPECT_TRUE(same_bytes(one.disparity, many.disparity)) << n;
    EXPECT_TRUE(same_bytes(one.filled, many.filled)) << n;
  }
}
