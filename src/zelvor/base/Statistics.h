// Small statistics over ranges of numbers.
#pragma once

#include <vector>

namespace Zelvor::Math
{
  // Pearson correlation coefficient of two ranges of equal length; NaN when a range is constant. Throws
  // Exception::InvalidSize for empty ranges or ranges of different length.
  double pearsonCorrelation(const std::vector<double>& x, const std::vector<double>& y);
} // namespace Zelvor::Math
