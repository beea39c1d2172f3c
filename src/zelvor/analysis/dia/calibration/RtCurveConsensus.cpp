#include <zelvor/analysis/dia/calibration/RtCurveConsensus.h>

#include <zelvor/base/LinearSystem.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/Ransac.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace Zelvor
{
  namespace
  {
    // Share of the kept points each local regression of the following curve spans.
    constexpr double FOLLOWING_SPAN = 0.3;
    // The fewest points a local regression of the following curve spans.
    constexpr double FOLLOWING_POINTS = 8.0;

    // The highest degree of the consensus curves: a cubic follows a relation that is steep at one
    // end of the library's scale and flat at the other, and a gradient's bend on top of it.
    constexpr int MAX_DEGREE = 3;

    // y = c0 + c1 u + c2 u^2 + c3 u^3 with u the library RT scaled to [0, 1] over the points.
    struct Cubic
    {
      double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
      double operator()(double u) const { return c0 + (c1 + (c2 + c3 * u) * u) * u; }
      double slope(double u) const { return c1 + (2.0 * c2 + 3.0 * c3 * u) * u; }
      // Rising over the whole range: the derivative is quadratic in u, so both ends and its
      // vertex, when inside, decide.
      bool rising() const
      {
        if (!std::isfinite(c0) || slope(0.0) <= 0.0 || slope(1.0) <= 0.0) return false;
        const double vertex = c3 != 0.0 ? -c2 / (3.0 * c3) : -1.0;
        return vertex <= 0.0 || vertex >= 1.0 || slope(vertex) > 0.0;
      }
    };

    // Least squares of y on (1, u, .., u^degree) over the sample; a NaN c0 when the sample does not
    // determine the curve.
    Cubic leastSquares(const std::vector<double>& u, const std::vector<double>& y, const std::vector<std::size_t>& sample,
                       int degree)
    {
      const auto m = static_cast<std::size_t>(degree + 1);
      std::vector<double> normal(m * m, 0.0), moments(m, 0.0);
      for (std::size_t i : sample)
      {
        const double p[MAX_DEGREE + 1] = {1.0, u[i], u[i] * u[i], u[i] * u[i] * u[i]};
        for (std::size_t r = 0; r < m; ++r)
        {
          for (std::size_t c = 0; c < m; ++c) normal[r * m + c] += p[r] * p[c];
          moments[r] += p[r] * y[i];
        }
      }
      const auto solution = Math::solveLinearSystem(normal, moments);
      if (!solution) return {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0};
      double c[MAX_DEGREE + 1] = {0.0, 0.0, 0.0, 0.0};
      std::copy(solution->begin(), solution->end(), c);
      return {c[0], c[1], c[2], c[3]};
    }

    // The best rising cubic, quadratic or line by residuals truncated at the threshold.
    Cubic consensusCurve(const std::vector<double>& u, const std::vector<double>& y,
                         const RtCurveConsensus::Settings& settings)
    {
      const std::size_t n = u.size();
      std::vector<std::size_t> by_u(n);
      std::iota(by_u.begin(), by_u.end(), 0);
      std::stable_sort(by_u.begin(), by_u.end(), [&](std::size_t a, std::size_t b) { return u[a] < u[b]; });
      const std::size_t strata = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(settings.sample_size, 4)), 4, n);
      std::vector<std::size_t> sample(strata), pick(strata);
      std::iota(pick.begin(), pick.end(), 0);
      const auto propose = [&](Math::RansacRandom& random, const auto& offer) {
        const auto offerRising = [&](const Cubic& q) {
          if (q.rising()) offer(q);
        };
        // One point from each of `strata` equally populated stretches of the library RT range.
        for (std::size_t s = 0; s < strata; ++s)
        {
          const std::size_t lo = s * n / strata, hi = (s + 1) * n / strata;
          sample[s] = by_u[std::uniform_int_distribution<std::size_t>(lo, hi - 1)(random)];
        }
        // The minimal proposals: the cubic through four of them, the quadratic through three, the
        // line through two; and the least-squares curves of the whole sample.
        for (std::size_t i = 0; i < 4; ++i) std::swap(pick[i], pick[std::uniform_int_distribution<std::size_t>(i, strata - 1)(random)]);
        const std::vector<std::size_t> four = {sample[pick[0]], sample[pick[1]], sample[pick[2]], sample[pick[3]]};
        offerRising(leastSquares(u, y, four, 3));
        offerRising(leastSquares(u, y, {four[0], four[1], four[2]}, 2));
        offerRising(leastSquares(u, y, {four[0], four[1]}, 1));
        if (strata > 4)
        {
          offerRising(leastSquares(u, y, sample, 3));
          offerRising(leastSquares(u, y, sample, 2));
        }
      };
      return Math::ransacConsensus(n, settings.threshold, settings.iterations, leastSquares(u, y, by_u, 1), propose,
                                   [&](const Cubic& q, std::size_t i) { return y[i] - q(u[i]); });
    }
  } // namespace

  double RtCurveConsensus::followingSpan(std::size_t points)
  {
    return std::clamp(std::max(FOLLOWING_SPAN, FOLLOWING_POINTS / std::max<double>(1.0, static_cast<double>(points))),
                      0.0, 1.0);
  }

  std::vector<double> RtCurveConsensus::smoothedCurve(const std::vector<std::pair<double, double>>& points,
                                                      const std::vector<char>& use, double span)
  {
    std::vector<std::pair<double, double>> kept;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (use[i]) kept.push_back(points[i]);
    TransformationDescription curve;
    curve.setDataPoints(kept);
    const double share = std::clamp(std::max(span, FOLLOWING_POINTS / std::max<double>(1.0, kept.size())), 0.0, 1.0);
    curve.fitModel(kept.size() < 4 ? "linear" : "lowess",
                   TransformationModelSettings{{"span", TransformationModel::formatNumber(share)},
                                               {"interpolation_type", "linear"},
                                               {"extrapolation_type", "four-point-linear"}});
    std::vector<double> fitted;
    fitted.reserve(points.size());
    for (const auto& p : points) fitted.push_back(curve.apply(p.first));
    return fitted;
  }

  void RtCurveConsensus::removeByChauvenet(const std::vector<std::pair<double, double>>& points,
                                           std::vector<char>& inlier, std::size_t min_kept)
  {
    while (static_cast<std::size_t>(std::count(inlier.begin(), inlier.end(), 1)) > std::max<std::size_t>(min_kept, 3))
    {
      const std::vector<double> curve = smoothedCurve(points, inlier, FOLLOWING_SPAN);
      double sum = 0.0, squares = 0.0, n = 0.0;
      for (std::size_t i = 0; i < points.size(); ++i)
      {
        if (!inlier[i]) continue;
        const double r = points[i].second - curve[i];
        sum += r;
        squares += r * r;
        n += 1.0;
      }
      const double mean = sum / n;
      const double sd = std::sqrt(std::max(squares / n - mean * mean, 0.0) * n / (n - 1.0));
      if (sd <= 0.0) return;
      std::size_t worst = points.size();
      double deviation = -1.0;
      for (std::size_t i = 0; i < points.size(); ++i)
      {
        if (!inlier[i]) continue;
        const double d = std::abs(points[i].second - curve[i] - mean);
        if (d > deviation) deviation = d, worst = i;
      }
      // Expected number of points at least this far out under a normal distribution.
      if (n * std::erfc(deviation / (sd * std::sqrt(2.0))) >= 0.5) return;
      inlier[worst] = 0;
    }
  }

  RtConsensus RtCurveConsensus::find(const std::vector<std::pair<double, double>>& points, const Settings& settings)
  {
    RtConsensus result;
    const std::size_t n = points.size();
    result.inlier.assign(n, 1);
    if (n < 4) return result;
    double xmin = points.front().first, xmax = xmin;
    for (const auto& p : points) xmin = std::min(xmin, p.first), xmax = std::max(xmax, p.first);
    const double width = std::max(xmax - xmin, 1e-9);
    std::vector<double> u(n), y(n);
    for (std::size_t i = 0; i < n; ++i) u[i] = (points[i].first - xmin) / width, y[i] = points[i].second;

    const Cubic q = consensusCurve(u, y, settings);
    std::vector<char> inlier(n, 0);
    for (std::size_t i = 0; i < n; ++i) inlier[i] = std::abs(y[i] - q(u[i])) <= settings.threshold;
    if (std::count(inlier.begin(), inlier.end(), 1) < 3)
    {
      result.consensus = false;
      return result;
    }

    // Follow the relation with a robust local curve through the inliers; calibrants it brings
    // within the limit join (the ends of a bent relation), those it leaves out go.
    const double tiny = 1e-9 * std::max(1.0, settings.threshold);
    for (int round = 0; round < 10; ++round)
    {
      const std::vector<double> curve = smoothedCurve(points, inlier, FOLLOWING_SPAN);
      std::vector<double> kept_residuals;
      for (std::size_t i = 0; i < n; ++i)
        if (inlier[i]) kept_residuals.push_back(std::abs(y[i] - curve[i]));
      result.residual_scale = 1.4826 * upperMedian(kept_residuals, 0.0);
      const double limit = std::min(settings.threshold, std::max(OUTLIER_SCALES * result.residual_scale, tiny));
      std::vector<char> next(n, 0);
      for (std::size_t i = 0; i < n; ++i) next[i] = std::abs(y[i] - curve[i]) <= limit;
      if (std::count(next.begin(), next.end(), 1) < 3 || next == inlier) break;
      inlier = std::move(next);
    }
    if (settings.chauvenet) removeByChauvenet(points, inlier, 3);
    result.inlier = std::move(inlier);
    return result;
  }
} // namespace Zelvor
