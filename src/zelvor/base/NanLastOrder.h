// Strict weak orders of doubles that hold with NaN: every number before NaN, NaNs equal among
// themselves. A plain `<` or `>` orders NaN with nothing, which leaves sorts undefined.
#pragma once

#include <cmath>

namespace Zelvor::NanLastOrder
{
  inline bool ascending(double a, double b)
  {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  }

  inline bool descending(double a, double b)
  {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a > b;
  }
} // namespace Zelvor::NanLastOrder
