/*
 * Checks a mass trace's invariants and derives summary values from its peaks. The constructor
 * requires non-decreasing retention time, and setSmoothedIntensities requires exactly one smoothed
 * value per peak.
 */
#include <zelvor/kernel/MassTrace.h>

#include <zelvor/base/Exception.h>

#include <algorithm>

namespace Zelvor
{
  MassTrace::MassTrace(std::vector<Peak2D> peaks) : peaks_(std::move(peaks))
  {
    // is_sorted with < accepts equal RTs, so only a decrease throws.
    if (!std::is_sorted(peaks_.begin(), peaks_.end(), [](const Peak2D& a, const Peak2D& b) { return a.rt < b.rt; }))
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Mass trace peaks must be ordered by retention time.");
    }
  }

  double MassTrace::getCentroidMZ() const
  {
    if (peaks_.empty()) return 0.0;
    double weighted = 0.0, total = 0.0, plain = 0.0;
    for (const auto& peak : peaks_)
    {
      weighted += peak.mz * peak.intensity;
      total += peak.intensity;
      plain += peak.mz;
    }
    // Intensity weights the mean: m/z 100 at intensity 1 and 102 at intensity 3 give 101.5; a zero
    // total falls back to the plain mean.
    return total > 0.0 ? weighted / total : plain / static_cast<double>(peaks_.size());
  }

  double MassTrace::getAverageMS1CycleTime() const
  {
    if (peaks_.size() < 2) return 0.0;
    // Spans the gaps between first and last peak: RTs 10, 12 and 16 give (16 - 10) / 2 = 3.
    return (peaks_.back().rt - peaks_.front().rt) / static_cast<double>(peaks_.size() - 1);
  }

  void MassTrace::setSmoothedIntensities(std::vector<double> intensities)
  {
    if (intensities.size() != peaks_.size())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Smoothed intensities (" + std::to_string(intensities.size()) + ") must match the mass trace's peaks (" +
                                         std::to_string(peaks_.size()) + ").");
    }
    smoothed_ = std::move(intensities);
  }
} // namespace Zelvor
