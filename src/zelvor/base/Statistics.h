// Small statistics over ranges of numbers.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Zelvor::Math
{
  // Pearson correlation coefficient of two ranges of equal length; NaN when a range is constant. Throws
  // Exception::InvalidSize for empty ranges or ranges of different length.
  double pearsonCorrelation(const std::vector<double>& x, const std::vector<double>& y);

  // Pearson correlation coefficient of two ranges of equal length (at least one value each);
  // `if_constant` when a range is constant.
  double pearsonCorrelation(std::span<const double> x, std::span<const double> y, double if_constant);

  // Least-squares line (slope, intercept) of y on x over ranges of equal length, each point
  // weighted by `weight` when given (non-negative), fitted from the deviations from the means;
  // nothing without weight or when the x values span no range: their weighted squared
  // deviations sum to at most 2 eps times their weighted squares (rounding, not a range).
  std::optional<std::pair<double, double>> leastSquaresLine(std::span<const double> x, std::span<const double> y,
                                                             std::span<const double> weight = {});
} // namespace Zelvor::Math
