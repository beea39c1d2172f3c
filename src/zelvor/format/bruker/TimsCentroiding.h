// Centroiding of one timsTOF spectrum along m/z and ion mobility.
#pragma once

#include <zelvor/format/bruker/TimsConverters.h>
#include <zelvor/format/bruker/TimsPoints.h>

#include <cstdint>

namespace Zelvor::Tims
{
  struct HillSettings
  {
    double mz_ppm = 10.0;          // linking tolerance between scans
    double valley_factor = 1.3;    // split where both sides rise above valley_factor x the valley
    std::int64_t min_length = 1;   // scans a hill must span
    std::int64_t max_scan_gap = 0; // empty scans a hill may bridge
  };

  // Hills along the mobility axis: scan by scan, each point joins the open hill of nearest
  // reference m/z (the hill's intensity-weighted mean) within mz_ppm, pairs taken in order of
  // their ppm distance, one point per hill and scan; a point left over starts a hill. A hill
  // closes when more than max_scan_gap scans pass without a point. Closed hills are split at
  // valleys: a point no higher than its neighbours, valley_factor times which stays below both
  // the highest point before it (in its part) and the highest after it, starts a new part. Parts
  // spanning at least min_length scans give one centroid each: intensity sum, intensity-weighted
  // m/z and 1/K0, and their bounding box.
  Centroids hillCentroids(const Points& points, const HillSettings& settings, const ImConverter& to_im);

  // Greedy boxes: the most intense remaining point absorbs every remaining point within mz_ppm of
  // its m/z and im_pct percent of its 1/K0; one centroid per box.
  Centroids greedyCentroids(const Points& points, double mz_ppm, double im_pct, const ImConverter& to_im);
} // namespace Zelvor::Tims
