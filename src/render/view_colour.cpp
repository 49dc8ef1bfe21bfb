// Normalised box averages of each channel's samples.
#include "render/view_colour.h"

#include <opencv2/imgproc.hpp>

#include "geometry/geometry.h"

cv::Mat view_colour(const cv::Mat& view, const cv::Mat& mask) {
  CV_Assert(view.type() == CV_8UC3 && mask.type() == CV_8U && view.size() == mask.size());
  cv::Mat out(view.size(), CV_32FC3);
  for (int ch = 0; ch < 3; ++ch) {
    // Samples of other channels and no_sample pixels stay at zero value and zero weight, so they
    // add nothing to either sum.
    cv::Mat value = cv::Mat::zeros(view.size(), CV_32F), weight = cv::Mat::zeros(view.size(), CV_32F);
    for (int y = 0; y < view.rows; ++y)
      for (int x = 0; x < view.cols; ++x)
        if (mask.at<uchar>(y, x) == ch) {
          value.at<float>(y, x) = view.at<cv::Vec3b>(y, x)[ch];
          weight.at<float>(y, x) = 1;
        }
    // BORDER_CONSTANT pads with zeros, so windows at the edge count only the samples inside the
    // image.
    cv::Mat v3, w3, v7, w7;
    // Unnormalised sums, so a window's weight counts its samples.
    cv::boxFilter(value, v3, CV_32F, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    cv::boxFilter(weight, w3, CV_32F, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    cv::boxFilter(value, v7, CV_32F, cv::Size(7, 7), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    cv::boxFilter(weight, w7, CV_32F, cv::Size(7, 7), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    for (int y = 0; y < view.rows; ++y)
      for (int x = 0; x < view.cols; ++x) {
        const float n3 = w3.at<float>(y, x), n7 = w7.at<float>(y, x);
        // Weights are whole sample counts, so testing against 0.5 means at least one sample. For
        // example, a 3 x 3 window holding 100 and 120 gives 220 / 2 = 110. Where that window has
        // no sample, the 7 x 7 mean is used, and where neither has one the result is 0.
        out.at<cv::Vec3f>(y, x)[ch] = n3 > 0.5f ? v3.at<float>(y, x) / n3
                                    : n7 > 0.5f ? v7.at<float>(y, x) / n7 : 0.0f;
      }
  }
  return out;
}
