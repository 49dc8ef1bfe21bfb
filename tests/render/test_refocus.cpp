// Refocusing: the layer in focus keeps every pixel of the truth while the others lose detail;
// a near surface's blur covers what lies behind it and never the reverse (no halo of the
// background over a sharp foreground edge, no sharp foreground spreading over the blurred
// background) - and blurs that ignore occlusion fail these checks; flat colour stays flat;
// the same bytes at every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <set>

#include "core/execution.h"
#include "render/refocus.h"
#include "render_measures.h"
#include "synth/render.h"
#include "synth/scene.h"
#include "test_support.h"

namespace {

const cv::Vec3f red(0, 0, 255);

// Background columns of blue and green (no red at all) at disparity -2, and a red rectangle
// at disparity 1 in front of it.
struct EdgeScene {
  cv::Mat image, disparity;
  cv::Rect front{60, 40, 70, 50};
  double d_front = 1, d_back = -2;
  EdgeScene() {
    image.create(140, 200, CV_32FC3);
    disparity.create(image.size(), CV_32F);
    disparity.setTo(d_back);
    for (int x = 0; x < image.cols; ++x)
      image.col(x).setTo((x / 2) % 2 ? cv::Scalar(255, 0, 0) : cv::Scalar(0, 255, 0));
    image(front).setTo(cv::Scalar(red[0], red[1], red[2]));
    disparity(front).setTo(d_front);
  }
};

// What an occlusion error leaves behind, for a refocus of EdgeScene at `focus`.
struct Halo {
  float back_in_sharp_front = 0;  // largest blue or green inside the front, focused on it
  float front_beside_front = 0;   // largest red outside the front, focused on it
  float front_cover_of_back = 0;  // least red just outside the front, focused on the back
};

using Blur = std::function<cv::Mat(const cv::Mat&, const cv::Mat&, const RefocusParams&)>;

Halo measure_halo(const Blur& blur) {
  const EdgeScene s;
  const Geometry g;
  RefocusParams p;
  p.aperture = 4;
  Halo h;
  p.focus = s.d_front;
  const cv::Mat on_front = blur(s.image, s.disparity, p);
  for (int y = 0; y < s.image.rows; ++y)
    for (int x = 0; x < s.image.cols; ++x) {
      const cv::Vec3f c = on_front.at<cv::Vec3f>(y, x);
      if (s.front.contains(cv::Point(x, y)))
        h.back_in_sharp_front = std::max({h.back_in_sharp_front, c[0], c[1]});
      else
        h.front_beside_front = std::max(h.front_beside_front, c[2]);
    }
  p.focus = s.d_back;
  const cv::Mat on_back = blur(s.image, s.disparity, p);
  h.front_cover_of_back = 255;
  // Within a third of the front's blur radius outside its left and right edges.
  const int reach = static_cast<int>(blur_radii(s.d_front, p, g)[1] / 3);
  for (int y = s.front.y + reach; y < s.front.br().y - reach; ++y)
    for (int k = 1; k <= reach; ++k)
      for (int x : {s.front.x - k, s.front.br().x - 1 + k})
        h.front_cover_of_back = std::min(h.front_cover_of_back, on_back.at<cv::Vec3f>(y, x)[2]);
  return h;
}

void print_halo(const char* name, const Halo& h) {
  std::printf("%-28s background in the sharp front %6.2f, red beside the sharp front %6.2f, "
              "least red over the sharp background %6.2f\n",
              name, h.back_in_sharp_front, h.front_beside_front, h.front_cover_of_back);
}

bool no_halo(const Halo& h) {
  return h.back_in_sharp_front < 0.5f && h.front_beside_front < 0.5f && h.front_cover_of_back > 40.0f;
}

// The elliptical disc of the blur for disparity d, normalised, as a filter kernel.
cv::Mat disc_kernel(double d, const RefocusParams& p) {
  const cv::Vec2d r = blur_radii(d, p, Geometry());
  const double ry = std::max(r[0], 0.5), rx = std::max(r[1], 0.5);
  const int hy = static_cast<int>(ry), hx = static_cast<int>(rx);
  cv::Mat k = cv::Mat::zeros(2 * hy + 1, 2 * hx + 1, CV_32F);
  for (int j = -hy; j <= hy; ++j)
    for (int i = -hx; i <= hx; ++i)
      if ((j / ry) * (j / ry) + (i / rx) * (i / rx) <= 1.0) k.at<float>(j + hy, i + hx) = 1;
  return k / cv::sum(k)[0];
}

// Blurs that ignore occlusion, each as one might first write it.
// Every pixel averaged over its own blur disc, whatever lies in it.
cv::Mat own_disc_blur(const cv::Mat& image, const cv::Mat& disparity, const RefocusParams& p) {
  cv::Mat out(image.size(), CV_32FC3);
  std::set<float> levels(disparity.begin<float>(), disparity.end<float>());
  for (float d : levels) {
    cv::Mat blurred;
    cv::filter2D(image, blurred, -1, disc_kernel(d, p), cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    blurred.copyTo(out, disparity == d);
  }
  return out;
}
// Depth layers blurred with their discs and laid over each other in depth order: from far to
// near (correct) or near to far; or summed, normalised by their coverage.
enum class Order { far_first, near_first, summed };
cv::Mat layered_blur(const cv::Mat& image, const cv::Mat& disparity, const RefocusParams& p, Order order) {
  std::set<float> set(disparity.begin<float>(), disparity.end<float>());
  std::vector<float> levels(set.begin(), set.end());
  if (order == Order::near_first) std::reverse(levels.begin(), levels.end());
  cv::Mat colour = cv::Mat::zeros(image.size(), CV_32FC3), cover = cv::Mat::zeros(image.size(), CV_32F);
  for (float d : levels) {
    cv::Mat alpha, c, a;
    cv::Mat(disparity == d).convertTo(alpha, CV_32F, 1 / 255.0);
    cv::Mat premultiplied;
    cv::cvtColor(alpha, a, cv::COLOR_GRAY2BGR);
    cv::multiply(image, a, premultiplied);
    cv::filter2D(premultiplied, c, -1, disc_kernel(d, p), cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    cv::filter2D(alpha, a, -1, disc_kernel(d, p), cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    if (order == Order::summed) {
      colour += c;
      cover += a;
      continue;
    }
    cv::Mat keep = 1.0 - cv::min(a, 1.0), keep3;
    cv::cvtColor(keep, keep3, cv::COLOR_GRAY2BGR);
    cv::multiply(colour, keep3, colour);
    colour += c;
    cv::multiply(cover, keep, cover);
    cover += a;
  }
  cv::Mat cover3, out;
  cv::cvtColor(cv::max(cover, 1e-6), cover3, cv::COLOR_GRAY2BGR);
  cv::divide(colour, cover3, out);
  return out;
}

}  // namespace

TEST(Refocus, NearBlurCoversTheFarAndNeverTheReverse) {
  const Halo h = measure_halo([](const cv::Mat& i, const cv::Mat& d, const RefocusParams& p) {
    return refocus(i, d, p, Geometry());
  });
  print_halo("refocus", h);
  EXPECT_LT(h.back_in_sharp_front, 0.5f) << "background halo over the sharp foreground";
  EXPECT_LT(h.front_beside_front, 0.5f) << "sharp foreground spread over the blurred background";
  EXPECT_GT(h.front_cover_of_back, 40.0f) << "blurred foreground does not cover the background";
  // The far layer laid first and the near one over it is what the renderer does.
  EXPECT_TRUE(no_halo(measure_halo([](const cv::Mat& i, const cv::Mat& d, const RefocusParams& p) {
    return layered_blur(i, d, p, Order::far_first);
  })));
}

TEST(Refocus, HaloChecksCatchBlursThatIgnoreOcclusion) {
  const Halo own = measure_halo(own_disc_blur);
  print_halo("own disc per pixel", own);
  EXPECT_GT(own.front_beside_front, 20.0f);
  EXPECT_LT(own.front_cover_of_back, 1.0f);
  for (Order order : {Order::near_first, Order::summed}) {
    const Halo h = measure_halo([order](const cv::Mat& i, const cv::Mat& d, const RefocusParams& p) {
      return layered_blur(i, d, p, order);
    });
    print_halo(order == Order::near_first ? "layers near to far" : "layers summed", h);
    EXPECT_GT(h.back_in_sharp_front, 20.0f) << static_cast<int>(order);
  }
}

TEST(Refocus, LayerInFocusKeepsTheTruthOthersLoseDetail) {
  const Geometry g = small_geometry(60, 60);
  const Scene scene = make_scene("layers", 5, g);
  RenderOptions o;
  cv::Mat truth, disparity;
  render_truth(scene, g, o, truth, disparity);
  for (const Layer& layer : scene.layers()) {
    RefocusParams p;
    p.focus = layer.d0;
    p.aperture = 3;
    const cv::Mat out = refocus(truth, disparity, p, g);
    cv::Mat mine = disparity == static_cast<float>(layer.d0), nearer = disparity > static_cast<float>(layer.d0);
    // Beyond the reach of the blur of every nearer layer.
    const int reach = static_cast<int>(std::ceil(blur_radii(1.5, p, g)[1])) + 1;
    cv::dilate(nearer, nearer, cv::Mat::ones(2 * reach + 1, 2 * reach + 1, CV_8U));
    EXPECT_GT(masked_psnr(out, truth, mine & ~nearer), 90.0) << layer.d0;
    EXPECT_LT(masked_psnr(out, truth, ~mine), 32.0) << layer.d0;
  }
}

TEST(Refocus, FlatColourStaysFlatAtAnyDepth) {
  const Geometry g = small_geometry(30, 30);
  const cv::Mat image(g.high_y, g.high_x, CV_32FC3, cv::Scalar(40, 90, 200));
  RefocusParams p;
  p.focus = 0.3;
  p.aperture = 4;
  const cv::Mat out = refocus(image, realistic_depth(g, 2), p, g);
  double lo = 0, hi = 0;
  cv::minMaxLoc(cv::Mat(cv::abs(out - image)).reshape(1), &lo, &hi);
  EXPECT_LT(hi, 1e-3);
}

TEST(Refocus, SameBytesAtEveryThreadCount) {
  const Geometry g = small_geometry(40, 40);
  cv::Mat image;
  random_image(cv::Size(g.high_x, g.high_y), CV_8UC3, 5).convertTo(image, CV_32FC3);
  const cv::Mat depth = realistic_depth(g, 6);
  RefocusParams p;
  p.focus = 0.7;
  execution().threads = 1;
  const cv::Mat one = refocus(image, depth, p, g);
  for (int n : {2, 5}) {
    execution().threads = n;
    EXPECT_TRUE(same_bytes(one, refocus(image, depth, p, g))) << n;
  }
  execution().threads = 0;
}
