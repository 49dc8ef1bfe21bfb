// The bicubic first estimate.
#include "views/first_estimate.h"

#include <opencv2/imgproc.hpp>

void bicubic_estimate(const cv::Mat& centre, const Geometry& g, cv::Mat& estimate) {
  // The scale factors follow from the centre view's size and the g.high_x by g.high_y target.
  cv::resize(centre, estimate, cv::Size(g.high_x, g.high_y), 0, 0, cv::INTER_CUBIC);
}
