// Shape of one chromatographic peak between its borders: widths at 5, 10 and 50 % of the apex
// height (crossings interpolated linearly), tailing and asymmetry, and the baseline between the
// border points.
#pragma once

#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <cstddef>
#include <vector>

namespace Zelvor
{
  struct PeakShapeMetrics
  {
    double width_at_5 = 0.0, width_at_10 = 0.0, width_at_50 = 0.0; // s
    double total_width = 0.0;                                       // right - left border, s
    double tailing_factor = 0.0;   // (front + back) / (2 front) at 5 %
    double asymmetry_factor = 0.0; // back / front at 10 %
    double slope_of_baseline = 0.0;       // (right border height - left border height) / width
    double baseline_delta_2_height = 0.0; // |right - left border height| / apex height
    int points_across_baseline = 0;       // points between the borders, both included
    int points_across_half_height = 0;    // of them, at or above half the apex height

    // Metrics of `trace` on the time axis `rt` for the peak with apex and borders given as indices.
    static PeakShapeMetrics compute(const std::vector<double>& rt, const std::vector<double>& trace, std::size_t apex,
                                    std::size_t left, std::size_t right);

    // The metrics of a peak group's summed trace as scores (width_at_5, width_at_10, width_at_50,
    // tailing_factor, asymmetry_factor, points_across_baseline, points_across_half_height,
    // baseline_delta_to_height); nothing for a trace without signal at the apex.
    static void add(const std::vector<double>& rt, const std::vector<double>& summed,
                    const PeakGroupPicker::PeakGroup& group, GRZScoreMap& scores);
  };
} // namespace Zelvor
