// A straight line through calibration pairs that tolerates many outliers: RANSAC proposes lines
// (from two-point and from larger samples) and keeps the one with the lowest truncated squared
// residual sum. The residual scale starts from the scaled median absolute residual and is
// refined on the points within 2.5 scales (corrected for the cut) while the line is refitted on
// them; the inliers are the points within OUTLIER_SCALES scales, never farther than the RANSAC
// threshold, and the line is their least-squares fit.
#pragma once

#include <utility>
#include <vector>

namespace Zelvor
{
  struct LineFit
  {
    double slope = 0.0, intercept = 0.0;
    std::vector<char> inlier;     // per point
    double residual_scale = 0.0;  // robust standard deviation of the residuals
  };

  class RobustLineFit
  {
  public:
    // Points farther than this many residual scales from the line are outliers.
    static constexpr double OUTLIER_SCALES = 4.0;

    // RANSAC alone: inliers within `threshold` of the best line, least squares on them.
    // Deterministic (fixed seed).
    static LineFit ransac(const std::vector<std::pair<double, double>>& points, double threshold, int iterations,
                          int sample_size);

    // RANSAC, then the inliers narrowed to OUTLIER_SCALES residual scales.
    static LineFit fit(const std::vector<std::pair<double, double>>& points, double threshold, int iterations,
                       int sample_size);

    // The best RANSAC proposal itself (no refit).
    static std::pair<double, double> consensusLine(const std::vector<std::pair<double, double>>& points,
                                                   double threshold, int iterations, int sample_size);

    // Least squares over the flagged points (all when none is flagged).
    static std::pair<double, double> leastSquares(const std::vector<std::pair<double, double>>& points,
                                                  const std::vector<char>& use);
  };
} // namespace Zelvor
