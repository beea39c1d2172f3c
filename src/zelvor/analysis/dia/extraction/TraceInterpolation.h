// A trace's intensities at other times, as the extraction puts traces on an assay's common time axis.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Zelvor
{
  // y(x) linearly interpolated at `at` (ends held) into `out`; zeros without points.
  inline void interpolateTrace(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& at,
                   std::vector<double>& out)
  {
    out.assign(at.size(), 0.0);
    if (x.empty()) return;
    for (std::size_t i = 0; i < at.size(); ++i)
    {
      auto it = std::lower_bound(x.begin(), x.end(), at[i]);
      if (it == x.begin()) out[i] = y.front();
      else if (it == x.end()) out[i] = y.back();
      else
      {
        const std::size_t k = static_cast<std::size_t>(it - x.begin());
        const double f = (at[i] - x[k - 1]) / std::max(x[k] - x[k - 1], 1e-12);
        out[i] = y[k - 1] + f * (y[k] - y[k - 1]);
      }
    }
  }

  inline std::vector<double> interpolateTrace(const std::vector<double>& x, const std::vector<double>& y,
                                  const std::vector<double>& at)
  {
    std::vector<double> out;
    interpolateTrace(x, y, at, out);
    return out;
  }
} // namespace Zelvor
