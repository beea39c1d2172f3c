// Medians of a list of values, taken on a copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace Zelvor
{
  // median() of `values` reordered in place instead of a copy.
  inline double medianInPlace(std::vector<double>& values, double if_empty = std::numeric_limits<double>::quiet_NaN())
  {
    if (values.empty()) return if_empty;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2.0;
  }

  // The middle value; of an even count, the mean of the two middle ones. `if_empty` for no values.
  inline double median(std::vector<double> values, double if_empty = std::numeric_limits<double>::quiet_NaN())
  {
    return medianInPlace(values, if_empty);
  }

  // The value at position n / 2 of the sorted values: the middle one, of an even count the upper
  // of the two middle ones. `if_empty` for no values.
  inline double upperMedian(std::vector<double> values, double if_empty = std::numeric_limits<double>::quiet_NaN())
  {
    if (values.empty()) return if_empty;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }
} // namespace Zelvor
