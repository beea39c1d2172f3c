/*
 * Fits a straight line to (x, y) pairs while tolerating outliers. consensusLine hands
 * Math::ransacConsensus a proposer and each point's absolute vertical residual. Each round the
 * proposer offers the line through two random points and, when the sample holds more than two, the
 * least-squares line of the whole sample. ransac flags the points within the threshold of the
 * returned line and refits by leastSquares over them. leastSquares reads an all-zero flag vector
 * as "use every point".
 */
#include <zelvor/analysis/dia/calibration/RobustLineFit.h>

#include <zelvor/base/Ransac.h>
#include <zelvor/base/Statistics.h>

#include <algorithm>
#include <tuple>
#include <cmath>
#include <numeric>
#include <random>

namespace Zelvor
{
  namespace
  {
    // Vertical distance only, not perpendicular: for (2, 5) against slope 2 and intercept 0 it is
    // |5 − 4| = 1.
    double residual(const std::pair<double, double>& p, double slope, double intercept)
    {
      return std::abs(p.second - (slope * p.first + intercept));
    }

    std::vector<char> within(const std::vector<std::pair<double, double>>& points, double slope, double intercept,
                             double limit)
    {
      std::vector<char> in(points.size(), 0);
      // Inclusive bound, so a point exactly `limit` away counts as inside.
      for (std::size_t i = 0; i < points.size(); ++i) in[i] = residual(points[i], slope, intercept) <= limit;
      return in;
    }
  } // namespace

  std::pair<double, double> RobustLineFit::leastSquares(const std::vector<std::pair<double, double>>& points,
                                                        const std::vector<char>& use)
  {
    // Also true for an empty `use`. Otherwise `use` is indexed for every point, so it must be at
    // least as long as `points`.
    const bool all = std::none_of(use.begin(), use.end(), [](char c) { return c != 0; });
    std::vector<double> x, y;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
      if (!all && !use[i]) continue;
      x.push_back(points[i].first);
      y.push_back(points[i].second);
    }
    if (const auto line = Math::leastSquaresLine(x, y)) return *line;
    // No x range: level through the mean.
    return {0.0, y.empty() ? 0.0 : std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y.size())};
  }

  std::pair<double, double> RobustLineFit::consensusLine(const std::vector<std::pair<double, double>>& points,
                                                         double threshold, int iterations, int sample_size)
  {
    const std::size_t n = points.size();
    // Fewer than three points give nothing to vote on, so they are fitted directly.
    if (n < 3) return leastSquares(points, std::vector<char>(n, 1));
    // Each round proposes the line through two random points (most likely free of outliers when
    // outliers are many) and the least-squares line of a larger sample.
    using Line = std::pair<double, double>;
    // The sample size is kept between 2 and n: n = 50 with sample_size 10 gives 10, sample_size 1
    // gives 2, and n = 5 with sample_size 10 gives 5.
    const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(2, sample_size)));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<char> sample(n, 0);
    const auto propose = [&](Math::RansacRandom& random, const auto& offer) {
      const auto offerFinite = [&](const Line& line) {
        if (std::isfinite(line.first) && std::isfinite(line.second)) offer(line);
      };
      // A partial Fisher–Yates shuffle: after it, order[0..k) is a random k-subset. `order`
      // carries over between rounds, which does not bias the draw.
      for (std::size_t i = 0; i < k; ++i)
      {
        std::uniform_int_distribution<std::size_t> pick(i, n - 1);
        std::swap(order[i], order[pick(random)]);
      }
      const double x[2] = {points[order[0]].first, points[order[1]].first};
      const double y[2] = {points[order[0]].second, points[order[1]].second};
      if (const auto line = Math::leastSquaresLine(x, y)) offerFinite(*line);
      if (k > 2)
      {
        // `sample` is shared across rounds, so the previous round's flags are cleared first.
        std::fill(sample.begin(), sample.end(), 0);
        for (std::size_t i = 0; i < k; ++i) sample[order[i]] = 1;
        offerFinite(leastSquares(points, sample));
      }
    };
    return Math::ransacConsensus(n, threshold, iterations, Line{0.0, 0.0}, propose, [&](const Line& line, std::size_t i) {
      return residual(points[i], line.first, line.second);
    });
  }

  LineFit RobustLineFit::ransac(const std::vector<std::pair<double, double>>& points, double threshold, int iterations,
                                int sample_size)
  {
    LineFit result;
    const auto [slope, intercept] = consensusLine(points, threshold, iterations, sample_size);
    result.inlier = within(points, slope, intercept, threshold);
    // With fewer than two points inside the threshold no line is determined, so every point is
    // refitted.
    if (std::count(result.inlier.begin(), result.inlier.end(), 1) < 2) result.inlier.assign(points.size(), 1);
    std::tie(result.slope, result.intercept) = leastSquares(points, result.inlier);
    return result;
  }
} // namespace Zelvor
