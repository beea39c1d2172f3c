/*
 * Turns the calibration's node lists into a local RT window width and centre, using the same
 * piecewise-linear interpolation for both.
 */
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // The value of (x, value) nodes by ascending x at `x`: interpolated linearly between nodes, the
    // end values beyond the ends.
    double interpolated(const std::vector<std::pair<double, double>>& nodes, double x)
    {
      // Expects at least one node; the callers return early on empty lists.
      const auto after = std::lower_bound(nodes.begin(), nodes.end(), x,
                                          [](const std::pair<double, double>& node, double at) { return node.first < at; });
      if (after == nodes.begin()) return nodes.front().second;
      if (after == nodes.end()) return nodes.back().second;
      const auto& [x0, y0] = *(after - 1);
      const auto& [x1, y1] = *after;
      // Nodes (100, 30) and (200, 50) give 40 at x 150. Nodes that share an x give the larger of
      // their values.
      return x1 > x0 ? y0 + (y1 - y0) * (x - x0) / (x1 - x0) : std::max(y0, y1);
    }
  } // namespace

  double ChromExtractParams::rtWindowAt(double expected_rt) const
  {
    // A negative width means the whole run and is passed through unchanged.
    if (rt_extraction_window < 0.0 || rt_window_profile.empty()) return rt_extraction_window;
    return std::min(interpolated(rt_window_profile, expected_rt), rt_extraction_window);
  }

  double ChromExtractParams::rtWindowCentreAt(double expected_rt) const
  {
    if (rt_extraction_window < 0.0 || rt_window_offsets.empty()) return expected_rt;
    return expected_rt + interpolated(rt_window_offsets, expected_rt);
  }

  double ChromExtractParams::rtWindowAroundExpected() const
  {
    if (rt_extraction_window < 0.0) return rt_extraction_window;
    double farthest = 0.0;
    for (const auto& node : rt_window_offsets) farthest = std::max(farthest, std::abs(node.second));
    // A 60 s window with offsets of +5 and -10 gives 80 s.
    return rt_extraction_window + 2.0 * farthest;
  }
} // namespace Zelvor
