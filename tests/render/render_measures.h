// Measures shared by the renderer's tests: a full-grid image seen as a view sees it (each
// view pixel the mean over its box), and PSNR over chosen pixels or view samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/geometry.h"

// Mean of `image` (CV_32FC3, full grid) over the box of view pixel (k, n): yscale rows by
// xscale columns centred on (k yscale, n xscale), each full-grid pixel counted by the share
// of it the box covers (pixels outside the image are left out).
inline cv::Vec3f box_mean(const cv::Mat& image, int k, int n, const Geometry& g) {
  const double ys = g.yscale(), xs = g.xscale();
  const double y0 = k * ys - ys / 2, y1 = k * ys + ys / 2, x0 = n * xs - xs / 2, x1 = n * xs + xs / 2;
  cv::Vec3d sum(0, 0, 0);
  double weight = 0;
  for (int y = std::max(0, static_cast<int>(std::floor(y0 + 0.5))); y <= std::min(image.rows - 1, static_cast<int>(std::ceil(y1 - 0.5))); ++y) {
    const double wy = std::max(0.0, std::min(y1, y + 0.5) - std::max(y0, y - 0.5));
    for (int x = std::max(0, static_cast<int>(std::floor(x0 + 0.5))); x <= std::min(image.cols - 1, static_cast<int>(std::ceil(x1 - 0.5))); ++x) {
      const double w = wy * std::max(0.0, std::min(x1, x + 0.5) - std::max(x0, x - 0.5));
      const cv::Vec3f c = image.at<cv::Vec3f>(y, x);
      sum += cv::Vec3d(c[0], c[1], c[2]) * w;
      weight += w;
    }
  }
  return weight > 0 ? cv::Vec3f(static_cast<float>(sum[0] / weight), static_cast<float>(sum[1] / weight),
                                static_cast<float>(sum[2] / weight))
                    : cv::Vec3f(0, 0, 0);
}

// Full-grid pixels within `radius` of a step in the disparity map (CV_8U, 255 there): where
// a view sees what the centre view does not, which no rendering from one image knows.
inline cv::Mat near_depth_edges(const cv::Mat& disparity, int radius) {
  cv::Mat edge = cv::Mat::zeros(disparity.size(), CV_8U);
  for (int y = 1; y + 1 < edge.rows; ++y)
    for (int x = 1; x + 1 < edge.cols; ++x) {
      const float gx = disparity.at<float>(y, x + 1) - disparity.at<float>(y, x - 1);
      const float gy = disparity.at<float>(y + 1, x) - disparity.at<float>(y - 1, x);
      if (std::fabs(gx) + std::fabs(gy) > 0.1f) edge.at<uchar>(y, x) = 255;
    }
  cv::Mat grown;
  cv::dilate(edge, grown, cv::Mat::ones(2 * radius + 1, 2 * radius + 1, CV_8U));
  return grown;
}

// PSNR (dB, peak 255) of a rendered full-grid image against one view's samples: every view
// pixel with a sample whose box lies `border` full-grid pixels inside the image (and, with
// `skip`, whose centre falls on no pixel set in it), compared in the sample's own channel.
inline double view_psnr(const cv::Mat& rendered, const cv::Mat& view, const cv::Mat& mask,
                        const Geometry& g, int border, const cv::Mat& skip = cv::Mat()) {
  double se = 0;
  long count = 0;
  for (int k = 0; k < view.rows; ++k)
    for (int n = 0; n < view.cols; ++n) {
      const int ch = mask.at<uchar>(k, n);
      if (ch >= 3) continue;
      const double cy = k * g.yscale(), cx = n * g.xscale();
      if (cy < border || cx < border || cy > rendered.rows - 1 - border || cx > rendered.cols - 1 - border) continue;
      if (!skip.empty() && skip.at<uchar>(static_cast<int>(std::lround(cy)), static_cast<int>(std::lround(cx)))) continue;
      const double e = box_mean(rendered, k, n, g)[ch] - view.at<cv::Vec3b>(k, n)[ch];
      se += e * e;
      ++count;
    }
  return count > 0 ? 10 * std::log10(255.0 * 255.0 / (se / count)) : 0;
}

// PSNR (dB, peak 255) of a against b (CV_32FC3) over the pixels where `where` (CV_8U) is set.
inline double masked_psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where) {
  double se = 0;
  long count = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) {
      if (!where.at<uchar>(y, x)) continue;
      const cv::Vec3f d = a.at<cv::Vec3f>(y, x) - b.at<cv::Vec3f>(y, x);
      se += d.dot(d);
      count += 3;
    }
  return count > 0 && se > 0 ? 10 * std::log10(255.0 * 255.0 / (se / count)) : 999;
}
