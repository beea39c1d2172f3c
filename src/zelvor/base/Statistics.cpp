/*
 * Pearson correlation and a weighted least-squares line, each computed in two passes: the means
 * first, then sums over the deviations from those means.
 */
#include <zelvor/base/Statistics.h>

#include <zelvor/base/Exception.h>

#include <cmath>
#include <limits>

namespace Zelvor::Math
{
  double pearsonCorrelation(const std::vector<double>& x, const std::vector<double>& y)
  {
    if (x.empty() || x.size() != y.size())
    {
      throw Exception::InvalidSize(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Correlation needs two non-empty ranges of equal length.");
    }
    return pearsonCorrelation(std::span<const double>(x), std::span<const double>(y),
                              std::numeric_limits<double>::quiet_NaN());
  }

  double pearsonCorrelation(std::span<const double> x, std::span<const double> y, double if_constant)
  {
    const double n = static_cast<double>(x.size());
    double mx = 0.0, my = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
      mx += x[i];
      my += y[i];
    }
    mx /= n;
    my /= n;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
      sxy += (x[i] - mx) * (y[i] - my);
      sxx += (x[i] - mx) * (x[i] - mx);
      syy += (y[i] - my) * (y[i] - my);
    }
    // A zero spread in either range would make the denominator zero. For example, x {1, 1, 1}
    // gives sxx 0 and returns if_constant.
    if (sxx <= 0.0 || syy <= 0.0) return if_constant;
    return sxy / std::sqrt(sxx * syy);
  }

  std::optional<std::pair<double, double>> leastSquaresLine(std::span<const double> x, std::span<const double> y,
                                                             std::span<const double> weight)
  {
    // An empty weight span weights every point 1.
    const auto w = [&](std::size_t i) { return weight.empty() ? 1.0 : weight[i]; };
    double total = 0.0, sx = 0.0, sy = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
      total += w(i);
      sx += w(i) * x[i];
      sy += w(i) * y[i];
      squares += w(i) * x[i] * x[i];
    }
    // Written as !(total > 0) so that a NaN total is rejected as well as zero.
    if (!(total > 0.0)) return std::nullopt;
    const double mx = sx / total, my = sy / total;
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
      sxx += w(i) * (x[i] - mx) * (x[i] - mx);
      sxy += w(i) * (x[i] - mx) * (y[i] - my);
    }
    if (!(sxx > 2.0 * std::numeric_limits<double>::epsilon() * squares)) return std::nullopt;
    const double slope = sxy / sxx;
    // Example: x {0, 1, 2} and y {1, 3, 5} without weights give means 1 and 3, sxx 2 and sxy 4, so
    // the slope is 2 and the intercept is 3 - 2·1 = 1.
    return std::make_pair(slope, my - slope * mx);
  }
} // namespace Zelvor::Math
