// Raw-domain depth estimation: input checks, dispatch between the reference and fast loops,
// the reference loops themselves and the depth map export.
#include "depth/rawDepthEstimation.h"

#include <opencv2/imgproc.hpp>
#include <string>

#include "psf/PSF.h"
#include "core/errors.h"
#include "core/execution.h"
#include "io/depth_files.h"
#include "io/exposure_reader.h"
#include "io/output_tree.h"
#include "io/output_paths.h"
#include "core/progress.h"
#include "core/timings.h"

namespace {

// Every input problem becomes a RunError with exit_internal and the "depth estimation: " prefix.
RunError depth_error(const std::string& problem) {
  return RunError(exit_internal, "depth estimation: " + problem);
}

std::string describe(const cv::Mat& m) {
  if (m.empty()) return "an empty image";
  return describe_type(m.type()) + " " + std::to_string(m.rows) + " x " + std::to_string(m.cols);
}

// A 3-D Mat is refused through dims even if rows and cols happen to match.
void check_image(const cv::Mat& m, int rows, int cols, int type, const std::string& what) {
  if (m.rows != rows || m.cols != cols || m.type() != type || m.dims != 2)
    throw depth_error(what + " is " + describe(m) + ", expected " + describe_type(type) + " " +
                      std::to_string(rows) + " x " + std::to_string(cols));
}

// Mask values are used as channel indices: anything above "no sample" would read or write
// outside a pixel.
void check_mask_values(const cv::Mat& mask, const std::string& what) {
  // The walk goes row by row through ptr, so non-continuous masks (row ranges, ROIs) are checked
  // correctly.
  for (int r = 0; r < mask.rows; ++r) {
    const uchar* p = mask.ptr<uchar>(r);
    for (int c = 0; c < mask.cols; ++c)
      if (p[c] > no_sample)
        throw depth_error(what + " holds the value " + std::to_string(p[c]) + " at (" +
                          std::to_string(r) + ", " + std::to_string(c) + "), expected 0..3");
  }
}

void check_view_and_mask(const cv::Mat& view, const cv::Mat& mask, const Geometry& g,
                         const std::string& suffix) {
  // The view and its mask must both match the low-resolution grid, and the mask values are checked
  // after its type is known to be 8-bit.
  check_image(view, g.low_y, g.low_x, CV_8UC3, "view" + suffix);
  check_image(mask, g.low_y, g.low_x, CV_8UC1, "mask" + suffix);
  check_mask_values(mask, "mask" + suffix);
}

void check_window(int window_size) {
  if (window_size < 1)
    throw depth_error("window size " + std::to_string(window_size) + " is below 1");
}

}  // namespace

// geom_ holds its own copy of the geometry passed in; out_ is kept only as a pointer.
rawDepthEstimation::rawDepthEstimation(int min_d, int max_d, int window, const Geometry& g,
                                       const Output* out)
    : min_disparity(min_d), max_disparity(max_d), window_size(window), geom_(g), out_(out) {}

rawDepthEstimation::~rawDepthEstimation() = default;

void rawDepthEstimation::estimate_rawdepth(const cv::Mat& estimate, const cv::Mat* views,
                                           const cv::Mat* masks, cv::Mat& depth) {
  {
    ScopedTiming timing("depth estimation");
    search_rawdisparity(estimate, views, masks, depth);
  }
  ScopedTiming timing("write depth");
  save_depth(depth);
}

void rawDepthEstimation::search_rawdisparity(const cv::Mat& estimate, const cv::Mat* views,
                                             const cv::Mat* masks, cv::Mat& depth) {
  // All checks run before dispatch, so neither loop re-validates; the centre view and mask are
  // checked too, though the sweeps skip them.
  check_window(window_size);
  check_image(estimate, geom_.high_y, geom_.high_x, CV_32FC3, "estimate");
  if (views == nullptr || masks == nullptr) throw depth_error("no views or masks");
  for (int n = 0; n < view_count; ++n)
    check_view_and_mask(views[n], masks[n], geom_, " " + std::to_string(n));
  // One execution-wide switch picks the reference or fast loop for every operation of this class.
  if (execution().reference)
    reference::search_rawdisparity(estimate, views, masks, depth, min_disparity, max_disparity,
                                   window_size, geom_);
  else
    search_rawdisparity_fast(estimate, views, masks, depth, min_disparity, max_disparity,
                             window_size, geom_);
}

void rawDepthEstimation::blur_ssd(cv::Mat& cost, float large) {
  check_window(window_size);
  // Only type and dimensionality are checked here; any size is accepted, and a cost smaller than
  // the window comes out all zero.
  if (cost.type() != CV_32FC1 || cost.dims != 2)
    throw depth_error("cost image is " + describe(cost) + ", expected 32-bit float 1-channel");
  if (execution().reference)
    reference::blur_ssd(cost, large, window_size);
  else
    blur_ssd_fast(cost, large, window_size);
}

void rawDepthEstimation::NNresize(const cv::Mat& view, const cv::Mat& mask, cv::Mat& up_view,
                                  cv::Mat& up_mask) {
  check_view_and_mask(view, mask, geom_, "");
  if (execution().reference)
    reference::NNresize(view, mask, up_view, up_mask, geom_);
  else
    NNresize_fast(view, mask, up_view, up_mask, geom_);
}

void rawDepthEstimation::save_depth(const cv::Mat& depth) {
  // With no output tree the depth map is computed but nothing is written.
  if (out_ == nullptr) return;
  write_depth_files(*out_, paths::depth_map(), depth,
                    min_disparity, max_disparity, geom_);
}


// ---- Reference loops ----

void reference::NNresize(const cv::Mat& view, const cv::Mat& mask, cv::Mat& up_view,
                         cv::Mat& up_mask, const Geometry& g) {
  up_view = cv::Mat::zeros(g.high_y, g.high_x, CV_32FC3);
  // Starting every mask pixel at no_sample leaves full-grid pixels beyond the last view row or
  // column unsampled.
  up_mask = cv::Mat(g.high_y, g.high_x, CV_8UC1, cv::Scalar(no_sample));
  for (int y = 0; y < g.high_y; ++y) {
    // With a scale of 3, full row 7 maps to cvRound(2.33) = view row 2.
    const int k = nearest_view_index(y, g.yscale());
    for (int x = 0; x < g.high_x; ++x) {
      const int n = nearest_view_index(x, g.xscale());
      if (k > g.low_y - 1 || n > g.low_x - 1) continue;
      const uchar m = mask.at<uchar>(k, n);
      up_mask.at<uchar>(y, x) = m;
      // Only the channel the mask names is copied; the other two channels of the pixel stay 0.
      if (m != no_sample) up_view.at<cv::Vec3f>(y, x)[m] = view.at<cv::Vec3b>(k, n)[m];
    }
  }
}

void reference::blur_ssd(cv::Mat& cost, float large, int window_size) {
  const int r = window_radius(window_size);
  const int nr = cost.rows, nc = cost.cols;
  const float threshold = ssd_threshold(large);
  cv::Mat result = cv::Mat::zeros(nr, nc, CV_32F);
  // Only pixels at least r from every edge are averaged; the frame stays 0, and if the image is
  // smaller than 2r + 1 the loops never run.
  for (int i = r; i < nr - r; ++i) {
    for (int j = r; j < nc - r; ++j) {
      float& sum = result.at<float>(i, j);
      int count = 0;
      for (int l = -r; l <= r; ++l) {
        for (int m = -r; m <= r; ++m) {
          const float a = cost.at<float>(i + l, j + m);
          // With large = 1e6 the threshold is 9999990, so the no-sample cost 1e7 and NaN are left
          // out.
          if (ssd_included(a, threshold)) {
            sum += a;
            ++count;
          }
        }
      }
      // A window with no included cost keeps its sum of 0.
      if (count != 0) sum = sum / count;
    }
  }
  cost = result.clone();
}

void reference::search_rawdisparity(const cv::Mat& estimate, const cv::Mat* views,
                                    const cv::Mat* masks, cv::Mat& depth, int min_disparity,
                                    int max_disparity, int window_size, const Geometry& g) {
  const int H = g.high_y, W = g.high_x;
  cv::Mat blurred;
  // The views are compared with the blurred estimate, not with the estimate itself.
  reference::PSF(estimate, blurred, g.xscale(), g.yscale());
  // A pixel whose smoothed cost never drops below large_cost keeps disparity 0.
  cv::Mat best_cost(H, W, CV_32F, cv::Scalar(large_cost));
  cv::Mat best_disparity = cv::Mat::zeros(H, W, CV_32F);

  const std::vector<float> candidates = disparity_candidates(min_disparity, max_disparity, g);
  progress().begin("depth estimation", static_cast<int>(candidates.size()));
  cv::Mat up_view, up_mask;
  for (size_t c = 0; c < candidates.size(); ++c) {
    const float d = candidates[c];
    cv::Mat sum = cv::Mat::zeros(H, W, CV_32F);
    cv::Mat count = cv::Mat::zeros(H, W, CV_32F);
    for (int n = 0; n < view_count; ++n) {
      if (n == center_view) continue;
      // Each view is upsampled again for every candidate; only the shift changes between
      // candidates.
      reference::NNresize(views[n], masks[n], up_view, up_mask, g);
      const int ty = disparity_shift_rows(d, view_offset_y(n), g);
      const int tx = disparity_shift_cols(d, view_offset_x(n));
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const int sy = y + ty, sx = x + tx;
          // Shifted positions outside the full grid add neither to the sum nor to the count.
          if (sy < 0 || sy > H - 1 || sx < 0 || sx > W - 1) continue;
          const uchar ch = up_mask.at<uchar>(sy, sx);
          if (ch == no_sample) continue;
          sum.at<float>(y, x) += squared_difference(blurred.at<cv::Vec3f>(y, x)[ch],
                                                    up_view.at<cv::Vec3f>(sy, sx)[ch]);
          count.at<float>(y, x) += 1;
        }
      }
    }
    cv::Mat cost(H, W, CV_32F);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        cost.at<float>(y, x) = mean_cost(sum.at<float>(y, x), count.at<float>(y, x));
    reference::blur_ssd(cost, large_cost, window_size);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        // The strict comparison keeps the earlier, lower candidate on ties, and a NaN cost never
        // wins.
        if (best_cost.at<float>(y, x) > cost.at<float>(y, x)) {
          best_cost.at<float>(y, x) = cost.at<float>(y, x);
          best_disparity.at<float>(y, x) = d;
        }
      }
    }
    progress().advance(static_cast<int>(c + 1));
  }
  // The 5 x 5 median runs on the float disparity map; OpenCV accepts float input only for
  // apertures 3 and 5.
  cv::medianBlur(best_disparity, depth, median_aperture);
  progress().end();
}
