/*
 * Splits a mass trace into elution peaks. detectPeaks picks a window from 'chrom_fwhm' and the
 * trace's average cycle time, smooths the intensities with smoothData and stores them on the trace
 * itself, so the caller's trace is changed. It then finds maxima and the minima between them with
 * findLocalExtrema and cuts the trace after each minimum. Each piece is kept unless its smoothed
 * apex is not positive, or, with "fixed" filtering, its half-maximum width falls outside the
 * bounds.
 */
#include <zelvor/analysis/featurefinding/ElutionPeakDetection.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  // Registers the defaults; defaultsToParam_ copies them into param_, which every method reads.
  ElutionPeakDetection::ElutionPeakDetection() : DefaultParamHandler("ElutionPeakDetection")
  {
    defaults_.setValue("chrom_fwhm", 5.0, "Expected full width at half maximum of an elution peak (seconds).");
    defaults_.setMinFloat("chrom_fwhm", 0.0);
    defaults_.setValue("width_filtering", "fixed", "Keep only elution peaks of plausible width ('fixed': within min_fwhm and max_fwhm), or all ('off').");
    defaults_.setValidStrings("width_filtering", {"off", "fixed"});
    defaults_.setValue("min_fwhm", 1.0, "Smallest half-maximum width of an elution peak (seconds) with 'fixed' width filtering.");
    defaults_.setMinFloat("min_fwhm", 0.0);
    defaults_.setValue("max_fwhm", 60.0, "Largest half-maximum width of an elution peak (seconds) with 'fixed' width filtering.");
    defaults_.setMinFloat("max_fwhm", 0.0);
    defaultsToParam_();
  }

  // Example: 'chrom_fwhm' 5 s and a cycle time of 2 s give ceil(2.5) = 3 peaks.
  int ElutionPeakDetection::windowSize(const MassTrace& trace) const
  {
    const double cycle = trace.getAverageMS1CycleTime();
    // The negated comparison also catches NaN, so a NaN, zero, negative or infinite cycle time
    // gives a window of 1.
    if (!(cycle > 0.0) || !std::isfinite(cycle)) return 1;
    const double width = std::ceil(static_cast<double>(param_.getValue("chrom_fwhm")) / cycle);
    // The upper bound is at least 1, so the clamp's lower bound never exceeds its upper bound,
    // even for an empty trace.
    return static_cast<int>(std::clamp(width, 1.0, static_cast<double>(std::max<std::size_t>(trace.size(), 1))));
  }

  void ElutionPeakDetection::smoothData(MassTrace& trace, int window) const
  {
    const std::size_t n = trace.size();
    std::vector<double> smoothed(n, 0.0);
    // Weights fall off linearly from the centre. With window 3, half is 1 and the weights are 1,
    // 2, 1.
    const int half = std::max(window, 1) / 2;
    for (std::size_t i = 0; i < n; ++i)
    {
      double sum = 0.0, weights = 0.0;
      for (int k = -half; k <= half; ++k)
      {
        const long j = static_cast<long>(i) + k;
        // At the ends, points outside the trace are skipped and only the weights used count. With
        // half 1, point 0 becomes (2*x0 + x1) / 3.
        if (j < 0 || j >= static_cast<long>(n)) continue;
        const double weight = static_cast<double>(half + 1 - std::abs(k));
        sum += weight * trace[static_cast<std::size_t>(j)].intensity;
        weights += weight;
      }
      smoothed[i] = weights > 0.0 ? sum / weights : 0.0;
    }
    trace.setSmoothedIntensities(std::move(smoothed));
  }

  void ElutionPeakDetection::findLocalExtrema(const MassTrace& trace, std::size_t neighbours, std::vector<std::size_t>& maxima,
                                              std::vector<std::size_t>& minima) const
  {
    maxima.clear();
    minima.clear();
    // A copy is used so raw intensities can replace it when the smoothed ones do not match the
    // trace, for example when none are set.
    std::vector<double> values = trace.getSmoothedIntensities();
    if (values.size() != trace.size())
    {
      values.clear();
      for (const auto& peak : trace.getPeaks()) values.push_back(peak.intensity);
    }
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i)
    {
      // Zero, negative and NaN values never become maxima.
      if (!(values[i] > 0.0)) continue;
      const std::size_t low = i >= neighbours ? i - neighbours : 0;
      const std::size_t high = std::min(n - 1, i + neighbours);
      bool is_max = true;
      for (std::size_t j = low; j <= high && is_max; ++j)
      {
        // Left neighbours must be strictly lower, but right neighbours may be equal, so only the
        // first point of a plateau counts. With 1, 3, 3, 1 and one neighbour, index 1 is a maximum
        // and index 2 is not.
        if (j < i) is_max = values[j] < values[i];
        else if (j > i) is_max = values[j] <= values[i];
      }
      if (is_max) maxima.push_back(i);
    }
    // Yields one minimum fewer than there are maxima, and none when there are fewer than two
    // maxima. With a strict comparison, ties go to the earliest index.
    for (std::size_t m = 1; m < maxima.size(); ++m)
    {
      std::size_t lowest = maxima[m - 1];
      for (std::size_t j = maxima[m - 1]; j <= maxima[m]; ++j)
      {
        if (values[j] < values[lowest]) lowest = j;
      }
      minima.push_back(lowest);
    }
  }

  std::vector<MassTrace> ElutionPeakDetection::detectPeaks(MassTrace& trace) const
  {
    std::vector<MassTrace> peaks;
    if (trace.size() == 0) return peaks;
    const int window = windowSize(trace);
    smoothData(trace, window);
    std::vector<std::size_t> maxima, minima;
    // The extrema search uses half the smoothing window on each side.
    findLocalExtrema(trace, static_cast<std::size_t>(window / 2), maxima, minima);
    // The last index closes the final piece. Pieces are [0, m1], [m1+1, m2], ..., so each minimum
    // ends the piece on its left.
    minima.push_back(trace.size() - 1);
    const bool filter = param_.getValue("width_filtering").toString() == "fixed";
    const double min_fwhm = static_cast<double>(param_.getValue("min_fwhm"));
    const double max_fwhm = static_cast<double>(param_.getValue("max_fwhm"));
    const auto& smoothed = trace.getSmoothedIntensities();
    std::size_t start = 0;
    for (std::size_t end : minima)
    {
      // If a minimum already fell on the last index, start is past it and the appended boundary is
      // skipped.
      if (end < start) continue;
      std::vector<Peak2D> part(trace.getPeaks().begin() + static_cast<std::ptrdiff_t>(start), trace.getPeaks().begin() + static_cast<std::ptrdiff_t>(end) + 1);
      std::vector<double> part_smoothed(smoothed.begin() + static_cast<std::ptrdiff_t>(start), smoothed.begin() + static_cast<std::ptrdiff_t>(end) + 1);
      start = end + 1;
      const auto apex = std::max_element(part_smoothed.begin(), part_smoothed.end());
      // Pieces whose smoothed values are all non-positive are dropped.
      if (!(*apex > 0.0)) continue;
      if (filter)
      {
        // Half-maximum width from the first to the last point at or above half the apex.
        const double half = *apex / 2.0;
        std::size_t first = 0, last = 0;
        bool seen = false;
        for (std::size_t k = 0; k < part_smoothed.size(); ++k)
        {
          if (part_smoothed[k] < half) continue;
          if (!seen) first = k;
          seen = true;
          last = k;
        }
        // This is the retention-time span of the qualifying points. A single point gives 0, which
        // fails any positive 'min_fwhm'.
        const double fwhm = part[last].rt - part[first].rt;
        // Both bounds are inclusive.
        if (fwhm < min_fwhm || fwhm > max_fwhm) continue;
      }
      MassTrace peak(std::move(part));
      // Each kept peak carries the smoothed values of its own slice, one per peak.
      peak.setSmoothedIntensities(std::move(part_smoothed));
      peaks.push_back(std::move(peak));
    }
    return peaks;
  }
} // namespace Zelvor
