// Full colour for the sub-aperture views: a view holds one colour-filter sample at half of
// its pixels (views/viewCreate.h); each channel is taken as the mean of that channel's
// samples in the 3 x 3 neighbourhood, or in the 7 x 7 one where the small one has none.
#pragma once

#include <opencv2/core.hpp>

// view: CV_8UC3 with the sample in the channel its mask names; mask: CV_8U (0, 1, 2 the
// channel, no_sample none). Returns CV_32FC3 on 0..255.
cv::Mat view_colour(const cv::Mat& view, const cv::Mat& mask);
