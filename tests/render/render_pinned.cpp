// Pinned figures of the renderer on the golden sample (plenosr-synth --draft, with truth):
// views rendered from the true image and disparity at real views' positions must match the
// views cut from the exposure, and refocusing at a layer's disparity must keep that layer as
// sharp as the truth while the others lose detail. Prints every figure it bounds.
//   render_pinned SAMPLE_DIR
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "render/refocus.h"
#include "render/view_warp.h"
#include "render_measures.h"
#include "views/viewCreate.h"

namespace {

std::string sample_dir;

struct Sample {
  cv::Mat colour, disparity;
  std::vector<cv::Mat> views = std::vector<cv::Mat>(view_count), masks = std::vector<cv::Mat>(view_count);
};

const Sample& sample() {
  static const Sample s = [] {
    Sample s;
    s.colour = cv::imread(sample_dir + "/gt/centre.pfm", cv::IMREAD_UNCHANGED);
    s.disparity = cv::imread(sample_dir + "/gt/disparity.pfm", cv::IMREAD_UNCHANGED);
    viewCreate vc((sample_dir + "/raw/watch1RGB_WB.tiff").c_str(), (sample_dir + "/raw/watch1_WB.tiff").c_str());
    cv::Mat centre;
    vc.create_mask(s.views.data(), s.masks.data(), centre);
    return s;
  }();
  return s;
}

TEST(RenderPinned, TrueViewsMatchTheExposuresViews) {
  const Sample& s = sample();
  ASSERT_EQ(s.colour.type(), CV_32FC3);
  ASSERT_EQ(s.disparity.type(), CV_32F);
  const Geometry g;
  // The centre view (40) is the image itself: its match is what the sample's own sampling
  // allows (the views integrate the scene over their pixels' boxes, the truth holds one sample
  // per pixel), the floor the others are held to.
  double worst = 1e9, worst_still = 1e9, sum = 0, centre = 0;
  const std::vector<int> views = {40, 0, 4, 8, 20, 36, 44, 60, 72, 76, 80};
  for (int i : views) {
    const RenderedView v = render_viewpoint(s.colour, s.disparity, view_position(i), g);
    const double moved = view_psnr(v.image, s.views[i], s.masks[i], g, 16);
    const double still = view_psnr(s.colour, s.views[i], s.masks[i], g, 16);
    std::printf("view %2d: rendered %.2f dB, centre image unmoved %.2f dB\n", i, moved, still);
    if (i == center_view) {
      centre = moved;
      continue;
    }
    worst = std::min(worst, moved);
    worst_still = std::min(worst_still, still);
    sum += moved;
  }
  std::printf("rendered views: mean %.2f dB, worst %.2f dB; centre view %.2f dB; unmoved centre image: worst %.2f dB\n",
              sum / (views.size() - 1), worst, centre, worst_still);
  EXPECT_GT(worst, 29.0);
  EXPECT_GT(worst, centre - 0.5);
  EXPECT_GT(worst, worst_still + 5.0);
}

TEST(RenderPinned, RefocusKeepsTheLayerInFocusSharp) {
  const Sample& s = sample();
  const Geometry g;
  const std::vector<double> layers = {-1.25, 0.25, 1.5};
  for (double d : layers) {
    RefocusParams p;
    p.focus = d;
    p.aperture = 4;
    const cv::Mat out = refocus(s.colour, s.disparity, p, g);
    // The layer's pixels beyond the blur of every nearer layer, and every other pixel.
    cv::Mat layer = cv::abs(s.disparity - d) < 1e-3, nearer = s.disparity > d + 1e-3;
    const int reach = static_cast<int>(std::ceil(blur_radii(1.5, p, g)[1])) + 1;
    cv::dilate(nearer, nearer, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
    const cv::Mat clear = layer & ~nearer, others = ~layer;
    const double in_focus = masked_psnr(out, s.colour, clear);
    const double whole_layer = masked_psnr(out, s.colour, layer);
    const double elsewhere = masked_psnr(out, s.colour, others);
    std::printf("refocus at %5.2f: layer %.2f dB (all its pixels %.2f dB), other layers %.2f dB\n", d,
                in_focus, whole_layer, elsewhere);
    EXPECT_GT(in_focus, 60.0) << d;
    EXPECT_LT(elsewhere, 30.0) << d;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_pinned SAMPLE_DIR\n");
    return 2;
  }
  sample_dir = argv[1];
  return RUN_ALL_TESTS();
}
