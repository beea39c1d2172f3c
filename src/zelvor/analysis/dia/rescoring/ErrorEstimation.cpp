/*
 * Estimates error rates of scores from target and decoy scores. pvalues ranks scores against the
 * decoys, either empirically or by a normal fit. pi0 estimates the null share from those p-values,
 * and qvalues and localFdr turn the p-values into q-values and posterior error probabilities.
 * estimate combines these and gives any score its values by looking it up among the targets'
 * statistics. Counted q-values (decoys over targets at or above a threshold) come from
 * countedQvalues, countedPassing and the CountedQvalue helper, which estimate uses as a floor.
 * Unscored targets enter as p = 1 tests and unscored decoys as extra null counts.
 */
#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>

#include <zelvor/base/DigitSort.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/NanLastOrder.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace Zelvor::ErrorEstimation
{
  namespace
  {
    constexpr double SQRT2 = 1.4142135623730951;
    constexpr double INV_SQRT_2PI = 0.3989422804014327;

    // P(Z > z) for a standard normal; z = 0 gives 0.5, z = 1.96 about 0.025.
    double normalUpperTail(double z) { return 0.5 * std::erfc(z / SQRT2); }

    // The FDR of counted q-values at a threshold that `targets` and `decoys` reach, at most 1.
    double countedFdr(std::size_t targets, std::size_t decoys)
    {
      // Targets are floored at 1 so that zero targets give decoys/1 instead of a division by zero;
      // 3 decoys over 2 targets is capped at 1.
      return std::min(1.0, static_cast<double>(decoys) / static_cast<double>(std::max<std::size_t>(targets, 1)));
    }

    // Inverse of the standard normal distribution function (Acklam's rational approximation
    // refined by one Newton step).
    double normalQuantile(double p)
    {
      static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
      static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01,  -1.328068155288572e+01};
      static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
      static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
      double x;
      // The two tails use a rational function in sqrt(-2 log p), and the central region one in (p
      // - 0.5)^2.
      if (p < 0.02425)
      {
        const double q = std::sqrt(-2 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
      }
      else if (p > 1 - 0.02425)
      {
        const double q = std::sqrt(-2 * std::log(1 - p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
      }
      else
      {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
      }
      // e is how far the standard normal distribution function at the approximate x misses p. u
      // scales e by the inverse normal density at x, and the last line corrects x by u with a
      // second-order term x*u/2.
      const double e = 0.5 * std::erfc(-x / SQRT2) - p;
      const double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
      return x - u / (1 + x * u / 2);
    }

    // Takes a copy because it sorts. Interpolates linearly between order statistics at position
    // (size - 1) * prob; for {1, 2, 3, 4} and prob 0.25, h = 0.75 and the result is 1.75.
    double quantile(std::vector<double> values, double prob)
    {
      std::sort(values.begin(), values.end());
      const double h = (values.size() - 1) * prob;
      const std::size_t lo = static_cast<std::size_t>(std::floor(h));
      const std::size_t hi = std::min(lo + 1, values.size() - 1);
      return values[lo] + (h - lo) * (values[hi] - values[lo]);
    }

    double standardDeviation(const std::vector<double>& values)
    {
      // Sample standard deviation with an n - 1 divisor; fewer than two values give 0.
      if (values.size() < 2) return 0.0;
      const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
      double ss = 0.0;
      for (double v : values) ss += (v - mean) * (v - mean);
      return std::sqrt(ss / (values.size() - 1));
    }

    // Gaussian kernel density of `x`, evaluated at `x`, from linear binning on a regular grid.
    std::vector<double> kernelDensity(const std::vector<double>& x, double adjust)
    {
      const std::size_t n = x.size();
      const double iqr = quantile(x, 0.75) - quantile(x, 0.25);
      // Silverman's rule of thumb: the smaller of the standard deviation and IQR/1.34, times 0.9
      // n^(-1/5), scaled by `adjust`.
      double spread = std::min(standardDeviation(x), iqr / 1.34);
      // The fallbacks keep the bandwidth positive. A zero IQR (many tied values) falls back to the
      // standard deviation, and equal values to |first value|, or to 1 when that is 0.
      if (!(spread > 0)) spread = standardDeviation(x);
      if (!(spread > 0)) spread = std::abs(x.front()) > 0 ? std::abs(x.front()) : 1.0;
      const double bandwidth = 0.9 * spread * std::pow(static_cast<double>(n), -0.2) * adjust;

      const auto [min_it, max_it] = std::minmax_element(x.begin(), x.end());
      // The grid reaches 3 bandwidths past the data so that the kernels of the end values are not
      // cut off.
      const double lo = *min_it - 3 * bandwidth;
      const double hi = *max_it + 3 * bandwidth;
      const std::size_t grid = 512;
      const double step = (hi - lo) / (grid - 1);
      std::vector<double> weight(grid, 0.0);
      for (double v : x)
      {
        const double pos = (v - lo) / step;
        // Each value's unit weight is split between its two neighbouring grid points in proportion
        // to closeness. The index is clamped so that the maximum, at pos = 511, lands in the last
        // pair with frac 1.
        const std::size_t i = std::min(static_cast<std::size_t>(pos), grid - 2);
        const double frac = pos - i;
        weight[i] += 1 - frac;
        weight[i + 1] += frac;
      }
      std::vector<double> density(grid, 0.0);
      for (std::size_t i = 0; i < grid; ++i)
      {
        double sum = 0.0;
        for (std::size_t j = 0; j < grid; ++j)
        {
          if (weight[j] == 0) continue;
          const double z = (static_cast<double>(i) - static_cast<double>(j)) * step / bandwidth;
          // Points beyond 8 bandwidths would add less than exp(-32) of their weight and are
          // skipped, as are empty grid points.
          if (std::abs(z) > 8) continue;
          sum += weight[j] * std::exp(-0.5 * z * z);
        }
        // Dividing by n and the bandwidth makes the density integrate to about 1 over the grid.
        density[i] = sum * INV_SQRT_2PI / (n * bandwidth);
      }
      std::vector<double> result(n);
      for (std::size_t k = 0; k < n; ++k)
      {
        // Densities at the data are read back by linear interpolation between grid points, with
        // the same clamp as the binning.
        const double pos = (x[k] - lo) / step;
        const std::size_t i = std::min(static_cast<std::size_t>(pos), grid - 2);
        const double frac = pos - i;
        result[k] = density[i] * (1 - frac) + density[i + 1] * frac;
      }
      return result;
    }

    // Least-squares polynomial of degree `degree` through (x, y), evaluated at `at`.
    double polynomialFit(const std::vector<double>& x, const std::vector<double>& y, int degree, double at)
    {
      // The degree is clipped to at most the number of points minus one, so the system is never
      // underdetermined; a single point gives a constant.
      degree = std::max(0, std::min<int>(degree, static_cast<int>(x.size()) - 1));
      Eigen::MatrixXd design(x.size(), degree + 1);
      Eigen::VectorXd target(x.size());
      for (std::size_t i = 0; i < x.size(); ++i)
      {
        for (int k = 0; k <= degree; ++k) design(i, k) = std::pow(x[i], k);
        target(i) = y[i];
      }
      // Column-pivoted QR gives the least-squares coefficients, also when the columns are nearly
      // dependent.
      const Eigen::VectorXd coefficients = design.colPivHouseholderQr().solve(target);
      double value = 0.0;
      for (int k = 0; k <= degree; ++k) value += coefficients(k) * std::pow(at, k);
      return value;
    }

    // Counted q-values of any score against the scored targets and decoys: at a threshold, the
    // decoys over the targets scoring at least as high; a score's q-value is the least of these at
    // thresholds at or below it (the score itself and every lower target score).
    class CountedQvalue
    {
    public:
      // NaN scores are dropped on both sides, and both lists are sorted for the binary searches
      // below.
      CountedQvalue(const std::vector<double>& targets, const std::vector<double>& decoys)
      {
        for (double t : targets)
          if (!std::isnan(t)) targets_.push_back(t);
        for (double d : decoys)
          if (!std::isnan(d)) decoys_.push_back(d);
        std::sort(targets_.begin(), targets_.end());
        std::sort(decoys_.begin(), decoys_.end());
        below_.assign(targets_.size() + 1, 1.0);
        // below_[k + 1] is the least FDR at the k + 1 lowest target scores, so below_ never
        // increases. For targets {1, 2, 3} and decoy {2}, the FDRs at 1, 2 and 3 are 1/3, 1/2 and
        // 0, and below_ is {1, 1/3, 1/3, 0}.
        for (std::size_t k = 0; k < targets_.size(); ++k) below_[k + 1] = std::min(below_[k], fdr(targets_[k]));
      }

      double operator()(double score) const
      {
        if (std::isnan(score)) return 1.0;
        // `lower` counts the targets strictly below `score`, whose thresholds lie below it. In the
        // example above, score 2 gives min(fdr(2) = 1/2, below_[1] = 1/3) = 1/3, and score 2.5
        // gives fdr(2.5) = 0.
        const std::size_t lower = std::lower_bound(targets_.begin(), targets_.end(), score) - targets_.begin();
        return std::min(fdr(score), below_[lower]);
      }

    private:
      double fdr(double threshold) const
      {
        const auto atLeast = [threshold](const std::vector<double>& sorted) {
          // Counts the values at or above the threshold in a sorted list.
          return static_cast<double>(sorted.end() - std::lower_bound(sorted.begin(), sorted.end(), threshold));
        };
        // The target count is floored at 1 so that a threshold above every target yields decoys/1,
        // capped at 1.
        return std::min(1.0, atLeast(decoys_) / std::max(atLeast(targets_), 1.0));
      }

      std::vector<double> targets_, decoys_;
      std::vector<double> below_; // least FDR over the k lowest target thresholds
    };
  } // namespace

  std::vector<double> pvalues(const std::vector<double>& scores, const std::vector<double>& decoy_scores,
                              bool parametric, std::size_t unscored_decoys)
  {
    // At least one decoy, scored or unscored, is needed for a null.
    if (decoy_scores.empty() && unscored_decoys == 0)
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "No decoy scores: the error rates cannot be estimated without decoys.");
    }
    std::vector<double> result(scores.size());
    // n counts unscored decoys as part of the null alongside the scored ones.
    const double n = static_cast<double>(decoy_scores.size() + unscored_decoys);
    if (decoy_scores.empty())
    {
      // With only unscored decoys, every score gets the smallest possible p-value; 4 unscored
      // decoys give 1/5 = 0.2.
      std::fill(result.begin(), result.end(), 1.0 / (n + 1));
      return result;
    }
    if (parametric)
    {
      // The fit describes the scored decoys only: their share of the null scales its tail.
      const double scored_share = static_cast<double>(decoy_scores.size()) / n;
      const double mean = std::accumulate(decoy_scores.begin(), decoy_scores.end(), 0.0) / decoy_scores.size();
      double sd = standardDeviation(decoy_scores);
      // A zero or NaN spread, such as from one decoy or equal decoys, falls back to 1.
      if (!(sd > 0)) sd = 1.0;
      // With 10 of 20 decoys scored, each p-value is half the fitted normal upper tail.
      for (std::size_t i = 0; i < scores.size(); ++i) result[i] = scored_share * normalUpperTail((scores[i] - mean) / sd);
      return result;
    }
    std::vector<double> sorted = decoy_scores;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < scores.size(); ++i)
    {
      const auto first_not_below = std::lower_bound(sorted.begin(), sorted.end(), scores[i]);
      const double at_least = static_cast<double>(sorted.end() - first_not_below);
      // Adding one keeps every p-value above 0. With 9 decoys, 2 of them at or above the score,
      // the p-value is 3/10.
      result[i] = (at_least + 1) / (n + 1);
    }
    return result;
  }

  double pi0(const std::vector<double>& pvalues, const ErrorEstimationConfig& config)
  {
    const double m = static_cast<double>(pvalues.size());
    if (pvalues.empty()) return 1.0;
    std::vector<double> lambdas;
    for (double lambda : config.pi0_lambda)
    {
      // Values outside [0, 1) are dropped, as they would divide by zero or less.
      if (lambda >= 0 && lambda < 1) lambdas.push_back(lambda);
    }
    std::sort(lambdas.begin(), lambdas.end());
    if (lambdas.empty())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The pi0 lambda grid needs at least one value in [0, 1).");
    }
    std::vector<double> estimates;
    std::vector<double> above;
    for (double lambda : lambdas)
    {
      const double w = static_cast<double>(std::count_if(pvalues.begin(), pvalues.end(), [&](double p) { return p > lambda; }));
      above.push_back(w);
      // Storey's estimate: the share of p-values above lambda over the share 1 - lambda expected
      // under the null. With m = 100, lambda 0.5 and 40 above, it is 0.8.
      estimates.push_back(w / (m * (1 - lambda)));
    }
    double result;
    if (lambdas.size() == 1)
    {
      result = estimates.front();
    }
    else if (config.pi0_method == "smoother")
    {
      std::vector<double> y = estimates;
      if (config.pi0_smooth_log_pi0)
      {
        for (double& v : y) v = std::log(std::max(v, 1e-12));
      }
      // Fits a polynomial of degree pi0_smooth_df - 1 (or the log of the estimates) through the
      // grid and reads it off at the largest lambda.
      double fitted = polynomialFit(lambdas, y, config.pi0_smooth_df - 1, lambdas.back());
      if (config.pi0_smooth_log_pi0) fitted = std::exp(fitted);
      result = fitted;
    }
    else
    {
      // Mean squared error of each estimate against the 10% quantile of all of them.
      const double floor_estimate = quantile(estimates, 0.1);
      std::size_t best = 0;
      double best_mse = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < lambdas.size(); ++i)
      {
        const double one_minus = 1 - lambdas[i];
        // Binomial variance of the estimate at lambda_i, w/(m^2 (1 - lambda)^2) * (1 - w/m), to
        // which the squared bias against the floor estimate is added.
        const double variance = above[i] / (m * m * one_minus * one_minus) * (1 - above[i] / m);
        const double mse = variance + (estimates[i] - floor_estimate) * (estimates[i] - floor_estimate);
        // The strict comparison keeps the smallest lambda among equal errors.
        if (mse < best_mse)
        {
          best_mse = mse;
          best = i;
        }
      }
      result = estimates[best];
    }
    // The result is clamped to [0, 1], whichever method produced it.
    return std::min(1.0, std::max(result, 0.0));
  }

  std::vector<double> qvalues(const std::vector<double>& pvalues, double pi0, bool pfdr)
  {
    const std::size_t m = pvalues.size();
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps the input order among equal p-values, and runs of equal p-values
    // become adjacent for the tie loop.
    std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return NanLastOrder::ascending(pvalues[a], pvalues[b]); });
    std::vector<double> q(m);
    // Equal p-values share the rank of the last of them.
    std::size_t i = 0;
    while (i < m)
    {
      std::size_t j = i;
      while (j + 1 < m && pvalues[order[j + 1]] == pvalues[order[i]]) ++j;
      const double p = pvalues[order[i]];
      // pi0 * m * p / rank. With m = 4, pi0 = 1 and p-values 0.01, 0.02, 0.02, 0.5, the pair at
      // 0.02 shares rank 3 and gets 4 * 0.02 / 3 ≈ 0.027.
      double value = pi0 * m * p / static_cast<double>(j + 1);
      // For pFDR the value is divided by 1 - (1 - p)^m, the chance that at least one of m null
      // p-values is at most p.
      if (pfdr) value /= 1 - std::pow(1 - p, static_cast<double>(m));
      for (std::size_t k = i; k <= j; ++k) q[order[k]] = value;
      i = j + 1;
    }
    // Starting at 1 caps every q-value at 1. The running minimum from the largest p-value down
    // keeps q-values from falling as p rises.
    double running = 1.0;
    for (std::size_t k = m; k-- > 0;)
    {
      running = std::min(running, q[order[k]]);
      q[order[k]] = running;
    }
    return q;
  }

  std::vector<double> localFdr(const std::vector<double>& pvalues, double pi0, const ErrorEstimationConfig& config)
  {
    const std::size_t n = pvalues.size();
    if (n == 0) return {};
    const double eps = config.lfdr_eps;
    std::vector<double> x(n);
    const bool logit = config.lfdr_transformation == "logit";
    for (std::size_t i = 0; i < n; ++i)
    {
      // p is clamped into [eps, 1 - eps] so that the logit or normal quantile stays finite at p =
      // 0 or 1.
      const double p = std::min(std::max(pvalues[i], eps), 1 - eps);
      x[i] = logit ? std::log(p / (1 - p)) : normalQuantile(p);
    }
    std::vector<double> lfdr(n);
    if (n < 2)
    {
      // One value gives no density estimate, so its local FDR is pi0.
      lfdr[0] = pi0;
    }
    else
    {
      const std::vector<double> density = kernelDensity(x, config.lfdr_adj);
      for (std::size_t i = 0; i < n; ++i)
      {
        // The density of the transformed p-value when p is uniform: the logistic density for
        // logit, the standard normal one otherwise. The local FDR is pi0 times this over the
        // estimated mixture density.
        const double null_density = logit ? std::exp(x[i]) / ((1 + std::exp(x[i])) * (1 + std::exp(x[i])))
                                          : INV_SQRT_2PI * std::exp(-0.5 * x[i] * x[i]);
        // A zero estimated density gives 1 instead of dividing by zero.
        lfdr[i] = density[i] > 0 ? pi0 * null_density / density[i] : 1.0;
      }
    }
    if (config.lfdr_truncate)
    {
      for (double& v : lfdr) v = std::min(v, 1.0);
    }
    if (config.lfdr_monotone)
    {
      std::vector<std::size_t> order(n);
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return NanLastOrder::ascending(pvalues[a], pvalues[b]); });
      // The running maximum in ascending p-value order keeps the local FDR from falling as p
      // rises.
      double running = 0.0;
      for (std::size_t k : order)
      {
        running = std::max(running, lfdr[k]);
        lfdr[k] = running;
      }
    }
    return lfdr;
  }

  std::vector<double> countedQvalues(const std::vector<double>& scores, const std::vector<char>& decoy)
  {
    std::vector<std::size_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0);
    // The descending order makes the counts at each position those of scores at or above it; the
    // overload needs `order` in this order with equal scores adjacent.
    std::stable_sort(order.begin(), order.end(),
                     [&scores](std::size_t a, std::size_t b) { return NanLastOrder::descending(scores[a], scores[b]); });
    return countedQvalues(scores, decoy, order);
  }

  std::vector<double> countedQvalues(const std::vector<double>& scores, const std::vector<char>& decoy,
                                     const std::vector<std::size_t>& order)
  {
    std::vector<double> fdr(scores.size(), 1.0);
    std::size_t targets = 0, decoys = 0;
    for (std::size_t k = 0; k < order.size();)
    {
      // Equal scores are one threshold.
      std::size_t end = k;
      // Tied scores are all counted before the FDR is assigned, so a tied target and decoy share
      // one value. For scores 5 (target), 4 (decoy) and 4 (target), the FDR at 5 is 0/1 and at 4
      // is 1/2.
      while (end < order.size() && scores[order[end]] == scores[order[k]])
      {
        (decoy[order[end]] ? decoys : targets) += 1;
        ++end;
      }
      const double value = countedFdr(targets, decoys);
      for (std::size_t i = k; i < end; ++i) fdr[order[i]] = value;
      k = end;
    }
    // The q-value of a score is the least FDR of any threshold at or below it.
    double running = 1.0;
    // Walking from the lowest score up, each score keeps the least FDR seen at or below it.
    // Indices left out of `order` keep 1.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
    {
      running = std::min(running, fdr[*it]);
      fdr[*it] = running;
    }
    return fdr;
  }

  std::size_t countedPassing(const std::vector<double>& target_scores, const std::vector<double>& decoy_scores,
                             double fdr)
  {
    // A q-value is within `fdr` where the FDR at its score or at a lower one is: the targets pass
    // down to the lowest score whose FDR is within. That score is looked for from the lowest up in
    // buckets of the top bits of the scores' descending keys: the FDR at a bucket's highest key
    // counts every score down to it; only a bucket whose end is not within but whose least possible
    // FDR is has its keys sorted.
    constexpr unsigned SHIFT = 48;
    // The top 16 bits of each 64-bit key pick one of 65536 buckets.
    constexpr std::size_t BUCKETS = std::size_t{1} << (64 - SHIFT);
    std::vector<std::uint64_t> keys[2];
    std::vector<std::uint32_t> in_bucket[2];
    for (int side = 0; side < 2; ++side)
    {
      for (const double score : side == 0 ? target_scores : decoy_scores)
        keys[side].push_back(DigitSort::descendingKey(score));
      in_bucket[side].assign(BUCKETS, 0);
      for (const std::uint64_t key : keys[side]) ++in_bucket[side][key >> SHIFT];
    }
    // At first every score is counted, which is the FDR at the lowest score.
    std::size_t t_upto = keys[0].size(), d_upto = keys[1].size(); // down to the bucket's end
    std::vector<std::uint64_t> inside[2];
    for (std::size_t bucket = BUCKETS; bucket-- > 0;)
    {
      // Empty buckets change no count and are skipped.
      if (in_bucket[0][bucket] + in_bucket[1][bucket] == 0) continue;
      // The FDR counting every score down to this bucket's end is within the limit, so all those
      // targets pass.
      if (countedFdr(t_upto, d_upto) <= fdr) return t_upto;
      // The counts with this bucket's scores removed are those of the scores above it.
      const std::size_t t_above = t_upto - in_bucket[0][bucket], d_above = d_upto - in_bucket[1][bucket];
      // Within the bucket at most t_upto targets and at least d_above decoys reach a score.
      if (countedFdr(t_upto, d_above) <= fdr)
      {
        for (int side = 0; side < 2; ++side)
        {
          inside[side].clear();
          for (const std::uint64_t key : keys[side])
            if ((key >> SHIFT) == bucket) inside[side].push_back(key);
          std::sort(inside[side].begin(), inside[side].end());
        }
        // Its scores from the lowest up.
        std::size_t t = inside[0].size(), d = inside[1].size();
        while (t + d > 0)
        {
          // The counts at the current key include every score above the bucket plus this bucket's
          // remaining scores.
          if (countedFdr(t_above + t, d_above + d) <= fdr) return t_above + t;
          // Steps to the next key up, removing each tied group from both sides together so that
          // ties stay one threshold.
          const std::uint64_t key = std::max(t > 0 ? inside[0][t - 1] : 0, d > 0 ? inside[1][d - 1] : 0);
          while (t > 0 && inside[0][t - 1] == key) --t;
          while (d > 0 && inside[1][d - 1] == key) --d;
        }
      }
      // No score in this bucket passes, so its counts are dropped before the next bucket is tried.
      t_upto = t_above;
      d_upto = d_above;
    }
    // No threshold is within `fdr`, so no target passes.
    return 0;
  }

  ErrorStatistics estimate(const std::vector<double>& scores, const std::vector<double>& target_scores,
                           const std::vector<double>& decoy_scores, const ErrorEstimationConfig& config,
                           std::size_t unscored_targets, std::size_t unscored_decoys)
  {
    ErrorStatistics stats;
    // q-values over every test: the scored targets, and the unscored ones at p = 1.
    std::vector<double> target_p = pvalues(target_scores, decoy_scores, config.parametric, unscored_decoys);
    const std::size_t scored_targets = target_p.size();
    // Unscored targets are appended at p = 1 so that pi0 and the q-values count them as tests. The
    // lists are then cut back to the scored targets.
    target_p.resize(scored_targets + unscored_targets, 1.0);
    stats.pi0 = pi0(target_p, config);
    std::vector<double> target_q = qvalues(target_p, stats.pi0, config.pfdr);
    target_p.resize(scored_targets);
    target_q.resize(scored_targets);
    // PEPs among the scored candidates, against the scored decoys.
    const bool all_scored = unscored_decoys == 0 && unscored_targets == 0;
    // PEPs use p-values and pi0 against the scored decoys alone. When nothing is unscored, or no
    // decoy is scored, the first p-values are reused, which also avoids the throw of pvalues with
    // no decoys at all.
    const std::vector<double> scored_p =
      all_scored || decoy_scores.empty() ? target_p : pvalues(target_scores, decoy_scores, config.parametric);
    const double scored_pi0 = all_scored ? stats.pi0 : pi0(scored_p, config);
    const std::vector<double> target_pep = localFdr(scored_p, scored_pi0, config);

    // Target statistics by ascending p-value, to read off any other score's values (both
    // p-value scales order the scores alike).
    std::vector<std::size_t> order(target_p.size());
    std::iota(order.begin(), order.end(), 0);
    // Both p-value scales come from the same decoy scores, so one order sorts sorted_p and
    // sorted_scored_p alike for the binary searches below.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return target_p[a] < target_p[b]; });
    std::vector<double> sorted_p;
    std::vector<double> sorted_scored_p;
    std::vector<double> sorted_q;
    std::vector<double> sorted_pep;
    for (std::size_t k : order)
    {
      sorted_p.push_back(target_p[k]);
      sorted_scored_p.push_back(scored_p[k]);
      sorted_q.push_back(target_q[k]);
      sorted_pep.push_back(target_pep[k]);
    }
    // m counts every test, scored and unscored, as in the q-values of the targets.
    const double m = static_cast<double>(scored_targets + unscored_targets);

    stats.pvalue = pvalues(scores, decoy_scores, config.parametric, unscored_decoys);
    const std::vector<double> scored_pvalue =
      all_scored || decoy_scores.empty() ? stats.pvalue : pvalues(scores, decoy_scores, config.parametric);
    const CountedQvalue counted(target_scores, decoy_scores);
    stats.qvalue.resize(scores.size());
    stats.pep.resize(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i)
    {
      const double p = stats.pvalue[i];
      // With no scored targets, every score gets q-value and PEP 1.
      if (sorted_p.empty())
      {
        stats.qvalue[i] = 1.0;
        stats.pep[i] = 1.0;
        continue;
      }
      // Targets at or below p, and the first target at or above it.
      const std::size_t count = std::upper_bound(sorted_p.begin(), sorted_p.end(), p) - sorted_p.begin();
      const std::size_t next = std::lower_bound(sorted_p.begin(), sorted_p.end(), p) - sorted_p.begin();
      // The same formula as qvalues, with the targets at or below p as the rank; a p-value below
      // every target's gets rank 1.
      double q = stats.pi0 * m * p / static_cast<double>(std::max<std::size_t>(count, 1));
      if (config.pfdr) q /= 1 - std::pow(1 - p, m);
      // The q-value is capped by that of the next target at or above p, like the running minimum
      // in qvalues.
      if (next < sorted_p.size()) q = std::min(q, sorted_q[next]);
      // The result is capped at 1, then raised to at least the counted q-value against the scored
      // targets and decoys.
      stats.qvalue[i] = std::max(std::min(q, 1.0), counted(scores[i]));

      const double sp = scored_pvalue[i];
      const std::size_t at = std::lower_bound(sorted_scored_p.begin(), sorted_scored_p.end(), sp) - sorted_scored_p.begin();
      double pep;
      // The PEP is interpolated linearly in scored p-value between neighbouring targets. Past the
      // largest it takes the last PEP, and below the first the first PEP. With neighbours at p 0.1
      // (PEP 0.2) and 0.3 (PEP 0.6), sp = 0.2 gives t = 0.5 and PEP 0.4.
      if (at >= sorted_scored_p.size()) pep = sorted_pep.back();
      else if (at == 0 || sorted_scored_p[at] == sp) pep = sorted_pep[at];
      else
      {
        const double p0 = sorted_scored_p[at - 1];
        const double p1 = sorted_scored_p[at];
        const double t = (sp - p0) / (p1 - p0);
        pep = sorted_pep[at - 1] * (1 - t) + sorted_pep[at] * t;
      }
      stats.pep[i] = pep;
    }
    return stats;
  }
} // namespace Zelvor::ErrorEstimation
