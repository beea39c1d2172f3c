#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>

#include <algorithm>

namespace Zelvor
{
  double ChromExtractParams::rtWindowAt(double expected_rt) const
  {
    if (rt_extraction_window < 0.0 || rt_window_profile.empty()) return rt_extraction_window;
    const auto& nodes = rt_window_profile;
    const auto after = std::lower_bound(nodes.begin(), nodes.end(), expected_rt,
                                        [](const std::pair<double, double>& node, double rt) { return node.first < rt; });
    double width = 0.0;
    if (after == nodes.begin()) width = nodes.front().second;
    else if (after == nodes.end()) width = nodes.back().second;
    else
    {
      const auto& [x0, y0] = *(after - 1);
      const auto& [x1, y1] = *after;
      width = x1 > x0 ? y0 + (y1 - y0) * (expected_rt - x0) / (x1 - x0) : std::max(y0, y1);
    }
    return std::min(width, rt_extraction_window);
  }
} // namespace Zelvor
