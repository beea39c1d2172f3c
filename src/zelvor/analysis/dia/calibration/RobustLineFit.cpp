#include <zelvor/analysis/dia/calibration/RobustLineFit.h>

#include <zelvor/base/Median.h>
#include <zelvor/base/Statistics.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <cmath>
#include <numeric>
#include <random>

namespace Zelvor
{
  namespace
  {
    double residual(const std::pair<double, double>& p, double slope, double intercept)
    {
      return std::abs(p.second - (slope * p.first + intercept));
    }

    std::vector<char> within(const std::vector<std::pair<double, double>>& points, double slope, double intercept,
                             double limit)
    {
      std::vector<char> in(points.size(), 0);
      for (std::size_t i = 0; i < points.size(); ++i) in[i] = residual(points[i], slope, intercept) <= limit;
      return in;
    }
  } // namespace

  std::pair<double, double> RobustLineFit::leastSquares(const std::vector<std::pair<double, double>>& points,
                                                        const std::vector<char>& use)
  {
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
    if (n < 3) return leastSquares(points, std::vector<char>(n, 1));
    // Each iteration proposes the line through two random points (most likely free of outliers
    // when outliers are many) and the least-squares line of a larger sample; a proposal is
    // judged by its squared residuals truncated at the threshold, so near misses count less
    // than exact fits.
    std::mt19937_64 rng(42);
    const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(2, sample_size)));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    double best_cost = std::numeric_limits<double>::infinity();
    double best_slope = 0.0, best_intercept = 0.0;
    const auto judge = [&](double slope, double intercept) {
      if (!std::isfinite(slope) || !std::isfinite(intercept)) return;
      double cost = 0.0;
      for (const auto& p : points) cost += std::min(std::pow(residual(p, slope, intercept), 2), threshold * threshold);
      if (cost < best_cost)
      {
        best_cost = cost;
        best_slope = slope;
        best_intercept = intercept;
      }
    };
    std::vector<char> sample(n, 0);
    for (int it = 0; it < std::max(1, iterations); ++it)
    {
      for (std::size_t i = 0; i < k; ++i)
      {
        std::uniform_int_distribution<std::size_t> pick(i, n - 1);
        std::swap(order[i], order[pick(rng)]);
      }
      const auto& a = points[order[0]];
      const auto& b = points[order[1]];
      if (std::abs(b.first - a.first) > 1e-12)
      {
        const double slope = (b.second - a.second) / (b.first - a.first);
        judge(slope, a.second - slope * a.first);
      }
      if (k > 2)
      {
        std::fill(sample.begin(), sample.end(), 0);
        for (std::size_t i = 0; i < k; ++i) sample[order[i]] = 1;
        const auto [slope, intercept] = leastSquares(points, sample);
        judge(slope, intercept);
      }
    }
    return {best_slope, best_intercept};
  }

  LineFit RobustLineFit::ransac(const std::vector<std::pair<double, double>>& points, double threshold, int iterations,
                                int sample_size)
  {
    LineFit result;
    const auto [slope, intercept] = consensusLine(points, threshold, iterations, sample_size);
    result.inlier = within(points, slope, intercept, threshold);
    if (std::count(result.inlier.begin(), result.inlier.end(), 1) < 2) result.inlier.assign(points.size(), 1);
    std::tie(result.slope, result.intercept) = leastSquares(points, result.inlier);
    return result;
  }

  LineFit RobustLineFit::fit(const std::vector<std::pair<double, double>>& points, double threshold, int iterations,
                             int sample_size)
  {
    if (points.size() < 3) return ransac(points, threshold, iterations, sample_size);
    LineFit result;
    std::tie(result.slope, result.intercept) = consensusLine(points, threshold, iterations, sample_size);
    const std::vector<char> candidates = within(points, result.slope, result.intercept, threshold);
    const auto residuals_of = [&](const std::vector<char>& use) {
      std::vector<double> r;
      for (std::size_t i = 0; i < points.size(); ++i)
        if (use[i]) r.push_back(residual(points[i], result.slope, result.intercept));
      return r;
    };
    // Start from the scaled median residual of the candidates (robust while outliers are fewer
    // than half of them, but inflated by them), then re-estimate the scale from the points
    // within SCALE_CUT scales, corrected for the truncation, until it settles.
    constexpr double SCALE_CUT = 2.5;
    constexpr double TRUNCATED_VARIANCE = 0.91126; // of a standard normal cut at +-2.5
    const double tiny = 1e-9 * std::max(1.0, threshold);
    result.residual_scale = 1.4826 * median(residuals_of(candidates), 0.0);
    for (int round = 0; round < 50 && result.residual_scale > tiny; ++round)
    {
      std::vector<char> core = within(points, result.slope, result.intercept, SCALE_CUT * result.residual_scale);
      for (std::size_t i = 0; i < core.size(); ++i) core[i] = core[i] && candidates[i];
      if (std::count(core.begin(), core.end(), 1) < 3) break;
      std::tie(result.slope, result.intercept) = leastSquares(points, core);
      double squares = 0.0;
      const auto r = residuals_of(core);
      for (double v : r) squares += v * v;
      const double scale = std::sqrt(squares / (static_cast<double>(r.size()) * TRUNCATED_VARIANCE));
      const bool settled = std::abs(scale - result.residual_scale) <= 1e-6 * result.residual_scale;
      result.residual_scale = scale;
      if (settled) break;
    }
    // On an exact line (scale 0) only the points on it are inliers.
    result.inlier = within(points, result.slope, result.intercept,
                           std::min(threshold, std::max(OUTLIER_SCALES * result.residual_scale, tiny)));
    for (std::size_t i = 0; i < points.size(); ++i) result.inlier[i] = result.inlier[i] && candidates[i];
    if (std::count(result.inlier.begin(), result.inlier.end(), 1) < 2) return ransac(points, threshold, iterations, sample_size);
    std::tie(result.slope, result.intercept) = leastSquares(points, result.inlier);
    return result;
  }
} // namespace Zelvor
