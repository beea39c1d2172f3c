// The calibrants that follow the run's RT relation, whatever its shape: RANSAC proposes rising
// cubics, quadratics and lines (from samples spread over the library RT range, so that no
// proposal covers only part of a curve) and keeps the one with the lowest truncated squared
// residual sum; a robust local regression through its inliers then follows the relation closer,
// and the inliers are the calibrants within OUTLIER_SCALES robust residual scales of that
// curve, never farther than the RANSAC threshold. Optionally Chauvenet's criterion removes
// the remaining outliers one by one.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace Zelvor
{
  struct RtConsensus
  {
    std::vector<char> inlier;     // per point
    double residual_scale = 0.0;  // robust standard deviation of the inliers' residuals (s)
    bool consensus = true;        // false: no proposal had three points within the threshold (all are inliers)
  };

  class RtCurveConsensus
  {
  public:
    static constexpr double OUTLIER_SCALES = 4.0;

    struct Settings
    {
      double threshold = 30.0; // largest residual of an inlier (s)
      int iterations = 1000;
      int sample_size = 10;
      bool chauvenet = false;  // iterative removal by Chauvenet's criterion after the consensus
    };

    // Deterministic (fixed seed). `points` are (library RT, run RT).
    static RtConsensus find(const std::vector<std::pair<double, double>>& points, const Settings& settings);

    // Removes, one at a time, the point farthest from the smoothed curve through the kept
    // points while Chauvenet's criterion rejects it (expected count of so large a deviation
    // below one half), keeping at least `min_kept` points.
    static void removeByChauvenet(const std::vector<std::pair<double, double>>& points, std::vector<char>& inlier,
                                  std::size_t min_kept);

    // The share of `points` kept points each local regression of the following curve spans.
    static double followingSpan(std::size_t points);

    // A robust smoothed curve through the flagged points (local linear regression over
    // `span` of them, bisquare robustness), evaluated at every point.
    static std::vector<double> smoothedCurve(const std::vector<std::pair<double, double>>& points,
                                             const std::vector<char>& use, double span);
  };
} // namespace Zelvor
