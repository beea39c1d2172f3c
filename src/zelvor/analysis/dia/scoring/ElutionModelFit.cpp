/*
 * Fits an exponentially modified Gaussian to an inclusive index range of a trace and reports the
 * model, its R² and the iterations used. fit starts from a Gaussian-like shape derived from the
 * apex and the points at or above half height. It then repeats Levenberg-Marquardt steps:
 * forward-difference gradients build the normal equations, solve applies the damping, and a step
 * is kept only when squaredError drops. Model::value evaluates the curve in two algebraically
 * equal forms to keep exp and erfc within range.
 */
#include <zelvor/analysis/dia/scoring/ElutionModelFit.h>

#include <zelvor/base/LinearSystem.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace Zelvor
{
  namespace
  {
    constexpr std::size_t P = 4; // height, mean, sigma, tau

    // exp(z^2) erfc(z), stable for large z.
    double scaledErfc(double z)
    {
      // Below 25 the direct product stays representable; above it, the first terms of the
      // asymptotic expansion 1/(z√π)(1 − 1/(2z²) + 3/(4z⁴)) replace it.
      if (z < 25.0) return std::exp(z * z) * std::erfc(z);
      const double inv = 1.0 / (z * z);
      return (1.0 - 0.5 * inv + 0.75 * inv * inv) / (z * std::sqrt(M_PI));
    }

    ElutionModelFit::Model fromArray(const std::array<double, P>& p)
    {
      // Widths are floored at 1e-6 so value() never divides by zero or uses a negative sigma or
      // tau.
      return {p[0], p[1], std::max(p[2], 1e-6), std::max(p[3], 1e-6)};
    }

    double squaredError(const std::vector<double>& rt, const std::vector<double>& y, std::size_t from, std::size_t to,
                        const ElutionModelFit::Model& m)
    {
      double sse = 0.0;
      for (std::size_t i = from; i <= to; ++i) sse += std::pow(y[i] - m.value(rt[i]), 2);
      return sse;
    }

    // Solves (a + lambda diag(a)) x = b for the 4 parameters; false when singular.
    bool solve(const std::array<std::array<double, P>, P>& a, const std::array<double, P>& b, double lambda,
               std::array<double, P>& x)
    {
      std::vector<double> damped(P * P);
      for (std::size_t r = 0; r < P; ++r)
        for (std::size_t c = 0; c < P; ++c) damped[r * P + c] = r == c ? a[r][c] * (1.0 + lambda) : a[r][c];
      const auto solution = Math::solveLinearSystem(damped, std::vector<double>(b.begin(), b.end()));
      if (!solution) return false;
      std::copy(solution->begin(), solution->end(), x.begin());
      return true;
    }
  } // namespace

  double ElutionModelFit::Model::value(double t) const
  {
    const double z = (sigma / tau - (t - mean) / sigma) / std::sqrt(2.0);
    const double scale = height * sigma / tau * std::sqrt(M_PI / 2.0);
    // exp(sigma^2 / 2 tau^2 - (t - mean) / tau) erfc(z) = exp(-(t - mean)^2 / 2 sigma^2) exp(z^2) erfc(z)
    if (z < 0) return scale * std::exp(0.5 * sigma * sigma / (tau * tau) - (t - mean) / tau) * std::erfc(z);
    // For z ≥ 0, the Gaussian times scaledErfc avoids the overflow that the exponential form above
    // reaches when tau is small.
    return scale * std::exp(-0.5 * std::pow((t - mean) / sigma, 2)) * scaledErfc(z);
  }

  ElutionModelFit::Result ElutionModelFit::fit(const std::vector<double>& rt, const std::vector<double>& y,
                                               std::size_t from, std::size_t to, int max_iteration)
  {
    Result result;
    // to is clamped to the last index of both vectors; fewer than 4 points return the default
    // Result (r_squared 0, iterations 0).
    to = std::min({to, rt.size() ? rt.size() - 1 : 0, y.size() ? y.size() - 1 : 0});
    if (rt.empty() || y.empty() || to < from + 3) return result;
    const std::size_t apex = static_cast<std::size_t>(std::max_element(y.begin() + from, y.begin() + to + 1) - y.begin());
    const double mean_y = std::accumulate(y.begin() + from, y.begin() + to + 1, 0.0) / (to - from + 1);
    double total = 0.0;
    for (std::size_t i = from; i <= to; ++i) total += std::pow(y[i] - mean_y, 2);
    if (!(y[apex] > 0) || total <= 0) return result;

    // Start: a Gaussian of the apex's height whose width matches the points at half height.
    double above_half = 0.0;
    for (std::size_t i = from; i <= to; ++i)
      if (y[i] >= y[apex] / 2.0) above_half += 1.0;
    const double spacing = (rt[to] - rt[from]) / static_cast<double>(to - from);
    // FWHM ≈ 2.355 sigma. Example: 3 points at or above half height with spacing 2.5 give 7.5 /
    // 2.355 ≈ 3.18; the floor is spacing / 2 = 1.25.
    const double sigma = std::max(above_half * spacing / 2.355, spacing / 2.0);
    std::array<double, P> p = {y[apex], rt[apex], sigma, sigma / 2.0};
    // The EMG's maximum is lower than `height` for tau > 0; start at the apex height scaled up.
    p[0] = y[apex] * y[apex] / std::max(fromArray(p).value(rt[apex]), 1e-300);
    double sse = squaredError(rt, y, from, to, fromArray(p));
    double lambda = 1e-3;
    for (int iteration = 0; iteration < max_iteration; ++iteration)
    {
      result.iterations = iteration + 1;
      std::array<std::array<double, P>, P> jtj{};
      std::array<double, P> jtr{};
      for (std::size_t i = from; i <= to; ++i)
      {
        const double fitted = fromArray(p).value(rt[i]);
        std::array<double, P> grad{};
        for (std::size_t k = 0; k < P; ++k)
        {
          auto q = p;
          // This is a forward difference whose step is relative to the parameter, with a minimum
          // of 1e-9.
          const double h = std::max(std::abs(p[k]) * 1e-6, 1e-9);
          q[k] += h;
          grad[k] = (fromArray(q).value(rt[i]) - fitted) / h;
        }
        for (std::size_t a = 0; a < P; ++a)
        {
          jtr[a] += grad[a] * (y[i] - fitted);
          // J^T J and J^T r, with residual r = y − fitted, form the Gauss-Newton system that solve
          // damps.
          for (std::size_t b = 0; b < P; ++b) jtj[a][b] += grad[a] * grad[b];
        }
      }
      std::array<double, P> step{};
      bool improved = false;
      // Each singular or non-improving attempt raises lambda tenfold; once lambda reaches 1e12 the
      // iteration gives up.
      while (lambda < 1e12 && !improved)
      {
        if (solve(jtj, jtr, lambda, step))
        {
          auto q = p;
          for (std::size_t k = 0; k < P; ++k) q[k] += step[k];
          q[2] = std::max(q[2], 1e-3 * spacing);
          q[3] = std::max(q[3], 1e-3 * spacing);
          const double candidate = squaredError(rt, y, from, to, fromArray(q));
          if (std::isfinite(candidate) && candidate < sse)
          {
            // A decrease of at most 1e-12 of the SSE is still accepted but ends the fit as
            // converged.
            improved = sse - candidate > 1e-12 * sse;
            p = q;
            sse = candidate;
            lambda = std::max(lambda / 10.0, 1e-12);
            if (!improved) break;
            continue;
          }
        }
        lambda *= 10.0;
      }
      if (!improved) break;
    }
    result.model = fromArray(p);
    // R² = 1 − SSE / total sum of squares, clamped at −1 so a very poor fit cannot fall far below
    // zero.
    result.r_squared = std::max(1.0 - sse / total, -1.0);
    return result;
  }
} // namespace Zelvor
