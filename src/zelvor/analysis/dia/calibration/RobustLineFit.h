// A straight line through calibration pairs that tolerates many outliers: the shared RANSAC
// search proposes lines (from two-point and from larger samples) and keeps the one with the
// lowest truncated squared residual sum; the inliers are the points within the threshold of it,
// and the line is their least-squares fit.
#pragma once

#include <utility>
#include <vector>

namespace Zelvor
{
  struct LineFit
  {
    double slope = 0.0, intercept = 0.0;
    std::vector<char> inlier; // per point
  };

  class RobustLineFit
  {
  public:
    // Inliers within `threshold` of the best line, least squares on them. Deterministic.
    static LineFit ransac(const std::vector<std::pair<double, double>>& points, double threshold, int iterations,
                          int sample_size);

    // The best RANSAC proposal itself (no refit).
    static std::pair<double, double> consensusLine(const std::vector<std::pair<double, double>>& points,
                                                   double threshold, int iterations, int sample_size);

    // Least squares over the flagged points (all when none is flagged).
    static std::pair<double, double> leastSquares(const std::vector<std::pair<double, double>>& points,
                                                  const std::vector<char>& use);
  };
} // namespace Zelvor
