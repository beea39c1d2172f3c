// Lower bounds of several keys in one ascending array, searched in lockstep: every step loads one
// value per key, independently of the other keys' loads, so that their cache misses overlap
// where one search after the other waits for each in turn.
#pragma once

#include <cstddef>

namespace Zelvor
{
  // out[k]: the first position of values[0, n) whose value is not below keys[k] (n when none),
  // as std::lower_bound gives it.
  inline void lockstepLowerBounds(const double* values, std::size_t n, const double* keys, std::size_t count,
                                  std::size_t* out)
  {
    for (std::size_t k = 0; k < count; ++k) out[k] = 0;
    if (n == 0) return;
    std::size_t length = n; // each answer lies in [out[k], out[k] + length]
    while (length > 1)
    {
      const std::size_t half = length / 2;
      for (std::size_t k = 0; k < count; ++k) out[k] += values[out[k] + half - 1] < keys[k] ? half : 0;
      length -= half;
    }
    for (std::size_t k = 0; k < count; ++k) out[k] += values[out[k]] < keys[k] ? 1 : 0;
  }
} // namespace Zelvor
