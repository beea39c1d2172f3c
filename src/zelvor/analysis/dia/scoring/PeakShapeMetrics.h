// Shape of a peak group's summed fragment trace around its apex: the widths (s) where the trace
// falls to 5, 10 and 50 % of the apex height (interpolated between points; the trace's end when
// it never falls that far), the tailing factor (a + b) / 2a at 5 % and the asymmetry factor b / a
// at 10 % (a, b: apex to the left and right crossings), the points of the peak group and those
// at or above half height, and the difference of the border heights relative to the apex.
#pragma once

#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <vector>

namespace Zelvor
{
  class PeakShapeMetrics
  {
  public:
    // Adds width_at_5, width_at_10, width_at_50, tailing_factor, asymmetry_factor,
    // points_across_baseline, points_across_half_height and baseline_delta_to_height; nothing
    // for a trace without signal at the apex.
    static void add(const std::vector<double>& rt, const std::vector<double>& summed,
                    const PeakGroupPicker::PeakGroup& group, GRZScoreMap& scores);
  };
} // namespace Zelvor
