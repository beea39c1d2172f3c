/*
 * Derives peak-shape measures of one trace between a peak's borders, and writes those of a group's
 * summed trace into a score map. compute clamps the borders and apex into the trace and takes the
 * widths, point counts and baseline slope. For a positive apex, it also walks outward with
 * crossing to find where the trace falls to 5, 10 and 50% of its height on each side.
 */
#include <zelvor/analysis/dia/scoring/PeakShapeMetrics.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // Time where the trace, walking from the apex towards `border` (step -1 or +1), first falls to
    // `level`; the border's time when it never does.
    double crossing(const std::vector<double>& rt, const std::vector<double>& trace, std::size_t apex,
                    std::size_t border, double level)
    {
      const bool leftwards = border < apex;
      std::size_t i = apex;
      while (i != border)
      {
        const std::size_t next = leftwards ? i - 1 : i + 1;
        if (trace[next] <= level)
        {
          // Interpolates linearly between the last point above the level and the first at or below
          // it. Example: 60 then 20 with level 50 gives f = 0.25 of the step.
          const double span = trace[i] - trace[next];
          const double f = span > 0 ? (trace[i] - level) / span : 0.0;
          return rt[i] + f * (rt[next] - rt[i]);
        }
        i = next;
      }
      return rt[border];
    }
  } // namespace

  PeakShapeMetrics PeakShapeMetrics::compute(const std::vector<double>& rt, const std::vector<double>& trace,
                                             std::size_t apex, std::size_t left, std::size_t right)
  {
    PeakShapeMetrics m;
    if (trace.empty() || rt.size() != trace.size()) return m;
    right = std::min(right, trace.size() - 1);
    left = std::min(left, right);
    apex = std::clamp(apex, left, right);
    const double height = trace[apex];
    m.total_width = rt[right] - rt[left];
    m.points_across_baseline = static_cast<int>(right - left + 1);
    if (m.total_width > 0) m.slope_of_baseline = (trace[right] - trace[left]) / m.total_width;
    if (height <= 0) return m;
    m.baseline_delta_2_height = std::abs(trace[right] - trace[left]) / height;
    // Counts every point between the borders that reaches half height, not only the points joined
    // to the apex.
    for (std::size_t i = left; i <= right; ++i)
      if (trace[i] >= 0.5 * height) ++m.points_across_half_height;
    const auto sides = [&](double share) {
      const double level = share * height;
      return std::pair{rt[apex] - crossing(rt, trace, apex, left, level),
                       crossing(rt, trace, apex, right, level) - rt[apex]};
    };
    const auto [front5, back5] = sides(0.05);
    const auto [front10, back10] = sides(0.10);
    const auto [front50, back50] = sides(0.50);
    m.width_at_5 = front5 + back5;
    m.width_at_10 = front10 + back10;
    m.width_at_50 = front50 + back50;
    // Example: a front half-width of 2 s and a back half-width of 4 s give 6 / 4 = 1.5. A zero
    // front half-width, as with the apex on the left border, leaves the field unset here.
    if (front5 > 0) m.tailing_factor = (front5 + back5) / (2.0 * front5);
    if (front10 > 0) m.asymmetry_factor = back10 / front10;
    return m;
  }

  void PeakShapeMetrics::add(const std::vector<double>& rt, const std::vector<double>& summed,
                             const PeakGroupPicker::PeakGroup& group, GRZScoreMap& scores)
  {
    // Nothing is written when the apex lies outside the trace or its value is not positive,
    // including NaN.
    if (group.apex >= summed.size() || !(summed[group.apex] > 0)) return;
    const PeakShapeMetrics m = compute(rt, summed, group.apex, group.left, group.right);
    scores["width_at_5"_score] = m.width_at_5;
    scores["width_at_10"_score] = m.width_at_10;
    scores["width_at_50"_score] = m.width_at_50;
    scores["tailing_factor"_score] = m.tailing_factor;
    scores["asymmetry_factor"_score] = m.asymmetry_factor;
    scores["points_across_baseline"_score] = m.points_across_baseline;
    scores["points_across_half_height"_score] = m.points_across_half_height;
    scores["baseline_delta_to_height"_score] = m.baseline_delta_2_height;
  }
} // namespace Zelvor
