#include <zelvor/analysis/dia/scoring/PeakShapeMetrics.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // RT where the trace first falls to `level` walking from the apex in `step` direction.
    double crossing(const std::vector<double>& rt, const std::vector<double>& y, std::size_t apex, double level, int step)
    {
      std::size_t i = apex;
      for (;;)
      {
        const bool at_end = step < 0 ? i == 0 : i + 1 >= y.size();
        if (at_end) return rt[i];
        const std::size_t next = step < 0 ? i - 1 : i + 1;
        if (y[next] <= level)
        {
          const double drop = y[i] - y[next];
          const double f = drop > 0 ? (y[i] - level) / drop : 0.0;
          return rt[i] + f * (rt[next] - rt[i]);
        }
        i = next;
      }
    }
  } // namespace

  void PeakShapeMetrics::add(const std::vector<double>& rt, const std::vector<double>& y,
                             const PeakGroupPicker::PeakGroup& g, GRZScoreMap& scores)
  {
    const std::size_t n = std::min(rt.size(), y.size());
    if (g.apex >= n || !(y[g.apex] > 0)) return;
    const double height = y[g.apex], apex_rt = rt[g.apex];
    const auto sides = [&](double fraction) {
      return std::pair(apex_rt - crossing(rt, y, g.apex, fraction * height, -1),
                       crossing(rt, y, g.apex, fraction * height, +1) - apex_rt);
    };
    const auto [a5, b5] = sides(0.05);
    const auto [a10, b10] = sides(0.10);
    const auto [a50, b50] = sides(0.50);
    scores["width_at_5"] = a5 + b5;
    scores["width_at_10"] = a10 + b10;
    scores["width_at_50"] = a50 + b50;
    scores["tailing_factor"] = a5 > 0 ? (a5 + b5) / (2.0 * a5) : 0.0;
    scores["asymmetry_factor"] = a10 > 0 ? b10 / a10 : 0.0;
    const std::size_t right = std::min(g.right, n - 1);
    double half_height_points = 0.0;
    for (std::size_t i = g.left; i <= right; ++i)
      if (y[i] >= height / 2.0) half_height_points += 1.0;
    scores["points_across_baseline"] = static_cast<double>(right - std::min(g.left, right) + 1);
    scores["points_across_half_height"] = half_height_points;
    scores["baseline_delta_to_height"] = std::abs(y[std::min(g.left, right)] - y[right]) / height;
  }
} // namespace Zelvor
