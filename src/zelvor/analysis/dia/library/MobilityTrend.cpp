/*
 * Fits, per precursor charge, a slope of library ion mobility against precursor m/z from target
 * peptides, and shifts a mobility along that slope when m/z changes. The constructor groups usable
 * precursors by charge and fits only charges with at least kMinPrecursors points; slope and moved
 * read the fitted map and treat any unfitted charge as slope 0.
 */
#include <zelvor/analysis/dia/library/MobilityTrend.h>

#include <zelvor/base/Median.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // Median slope over all pairs of bin medians (points sorted by m/z in bins of equal count):
    // outliers and the scatter of single precursors barely move it.
    double robustSlope(std::vector<std::pair<double, double>> points)
    {
      std::sort(points.begin(), points.end());
      // Between 2 and 20 bins of about ten points each, with integer bounds spreading the
      // remainder; e.g. 57 points give 5 bins with bounds 0, 11, 22, 34, 45, 57.
      const std::size_t bins = std::clamp<std::size_t>(points.size() / 10, 2, 20);
      std::vector<std::pair<double, double>> centres;
      for (std::size_t b = 0; b < bins; ++b)
      {
        const std::size_t begin = b * points.size() / bins, end = (b + 1) * points.size() / bins;
        std::vector<double> mz, im;
        for (std::size_t i = begin; i < end; ++i)
        {
          mz.push_back(points[i].first);
          im.push_back(points[i].second);
        }
        centres.emplace_back(median(mz), median(im));
      }
      std::vector<double> slopes;
      for (std::size_t i = 0; i < centres.size(); ++i)
        for (std::size_t j = i + 1; j < centres.size(); ++j)
          if (centres[j].first > centres[i].first)
            slopes.push_back((centres[j].second - centres[i].second) / (centres[j].first - centres[i].first));
      // No usable pair gives slope 0.
      return slopes.empty() ? 0.0 : median(std::move(slopes));
    }
  } // namespace

  MobilityTrend::MobilityTrend(const Glimra::LightTargetedExperiment& library)
  {
    std::map<int, std::vector<std::pair<double, double>>> by_charge;
    // Decoys, non-peptides and precursors without a finite non-negative drift time or a positive
    // m/z are left out of the fit.
    for (const auto& c : library.compounds)
      if (!c.decoy && c.isPeptide() && c.drift_time >= 0 && c.precursor_mz > 0 && std::isfinite(c.drift_time))
        by_charge[c.charge].emplace_back(c.precursor_mz, c.drift_time);
    for (auto& [charge, points] : by_charge)
      if (points.size() >= kMinPrecursors) slopes_[charge] = robustSlope(std::move(points));
  }

  double MobilityTrend::slope(int charge) const
  {
    const auto it = slopes_.find(charge);
    return it == slopes_.end() ? 0.0 : it->second;
  }

  double MobilityTrend::moved(int charge, double mobility, double from_mz, double to_mz) const
  {
    // Example: slope 0.001 per Th moved from 500 to 510 Th adds 0.01; the result never goes below
    // 0.
    if (mobility < 0) return mobility;
    return std::max(0.0, mobility + slope(charge) * (to_mz - from_mz));
  }
} // namespace Zelvor
