/*
 * Measures one channel's MS1 intensity against a reference channel that is already quantified.
 * Intensities are summed only where both channels have a peak at the same isotope in the same
 * spectrum, and the ratio of those sums scales the reference intensity. A separate helper
 * correlates the two channels' elution profiles.
 */
#include <zelvor/analysis/quantitation/labeled/ChannelMeasurement.h>

#include <zelvor/base/Statistics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvor
{
  PairedMeasurement measurePairedIntensity(const IsotopeTraces& target, const IsotopeTraces& reference, const std::vector<double>& lower_isotope,
                                           std::size_t first, std::size_t last, double reference_intensity, double allowance)
  {
    PairedMeasurement result;
    // Only isotopes present in both trace sets are used.
    const std::size_t k = std::min(target.size(), reference.size());
    if (k == 0 || target[0].empty() || last < first || reference_intensity <= 0) return result;
    // A spectrum is full when the first two isotopes (or the only one) of the target are present.
    const std::size_t f = std::min<std::size_t>(k, 2);
    double sum_target = 0.0, sum_reference = 0.0;
    std::size_t full_spectra = 0;
    for (std::size_t s = first; s <= last; ++s)
    {
      // Reads past the end of a trace, including a last index beyond it, as 0.
      const auto at = [s](const IsotopeTraces& traces, std::size_t i) { return s < traces[i].size() ? traces[i][s] : 0.0; };
      std::size_t present = 0;
      for (std::size_t i = 0; i < f; ++i) present += at(target, i) > 0 ? 1 : 0;
      bool paired = false;
      for (std::size_t i = 0; i < k; ++i)
      {
        // Only isotope positions where both channels have a peak enter the sums, so unpaired peaks
        // never bias the ratio.
        if (at(target, i) > 0 && at(reference, i) > 0)
        {
          paired = true;
          sum_target += at(target, i);
          sum_reference += at(reference, i);
        }
      }
      const bool full = present == f;
      if (full) ++full_spectra;
      if (paired) ++result.paired_spectra;
      const double lower = s < lower_isotope.size() ? lower_isotope[s] : 0.0;
      // The monoisotopic peak is nonzero in a full spectrum. With allowance 0.3 and a monoisotopic
      // peak of 1000, a lower peak of 250 passes and 350 fails.
      if (full && paired && !(lower > allowance * at(target, 0))) ++result.pattern_spectra;
    }
    // Example: summed target 600, summed reference 1200 and reference intensity 5000 give 2500.
    // With fewer than two full spectra the value stays 0.
    if (full_spectra >= 2 && sum_reference > 0) result.value = sum_target * reference_intensity / sum_reference;
    return result;
  }

  double elutionProfileCorrelation(const IsotopeTraces& target, const IsotopeTraces& reference)
  {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = std::min(target.size(), reference.size());
    if (n == 0) return nan;
    // The number of spectra is taken from the monoisotopic traces; shorter isotope traces count as
    // 0.
    const std::size_t m = std::min(target[0].size(), reference[0].size());
    if (m <= 2) return nan;
    std::vector<double> t(m, 0.0), r(m, 0.0);
    for (std::size_t s = 0; s < m; ++s)
    {
      for (std::size_t i = 0; i < n; ++i)
      {
        // Per spectrum, all isotopes are summed into one profile point.
        t[s] += s < target[i].size() ? target[i][s] : 0.0;
        r[s] += s < reference[i].size() ? reference[i][s] : 0.0;
      }
    }
    return Math::pearsonCorrelation(t, r);
  }
} // namespace Zelvor
