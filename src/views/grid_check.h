// A cheap check, before anything is reconstructed, that the micro-images of the raw mosaic
// sit where the lenslet grid puts them. In each of 3 x 3 regions of the sensor it compares
// the contrast between the grid's micro-image centres and the gaps between three lenslets
// (raw pixels no view reads) with the contrast of the same grid moved by up to half a pitch.
// Where the grid is right, no move brightens the centres against the gaps; where it is
// another unit's, a move of several pixels does. Regions without such contrast at any move
// (dark, flat or noise-like content) are not judged, so a dark scene is never refused.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "geometry/geometry.h"

struct GridFit {
  int judged = 0;     // regions with enough contrast to judge
  int misplaced = 0;  // judged regions where a moved grid fits clearly better
  cv::Point2i move;   // the better move (columns, rows) of the first misplaced region
  bool plainly_wrong() const { return judged > 0 && 2 * misplaced >= judged && misplaced >= 2; }
};

// raw: CV_8UC1 mosaic of g's sensor size.
GridFit check_grid_fit(const cv::Mat& raw, const Geometry& g);
