/*
 * Scores ions against a combined spectrum. peakAt finds an ion's peak in the settings' m/z window
 * around a target m/z and reports its intensity and its ppm error. isotopes calls peakAt many
 * times: at each ion's isotope positions, to correlate them with the averagine pattern, and one
 * isotope step below at each charge, to flag ions that may be isotopes of a larger ion. Both
 * depend on the spectrum's m/z being sorted, because the window is found by binary search.
 */
#include <zelvor/analysis/dia/scoring/SpectrumScores.h>

#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/chemistry/Constants.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    constexpr double C13_DELTA = Constants::C13C12_MASSDIFF_U;
    constexpr double PROTON = Constants::PROTON_MASS_U;
  } // namespace

  SpectrumScores::IonPeak SpectrumScores::peakAt(const CombinedSpectrum& s, double mz, const SpectrumScoreSettings& settings)
  {
    IonPeak peak;
    const double half = settings.halfWindow(mz);
    double best_mz = 0.0, weighted_mz = 0.0, sum = 0.0, best = 0.0;
    // The window starts at the first m/z not below mz - half, which lower_bound finds only if s.mz
    // is sorted, and runs while m/z stays at or below mz + half. Intensity is read at the same
    // index, so s.intensity must be at least as long as s.mz.
    for (auto it = std::lower_bound(s.mz.begin(), s.mz.end(), mz - half); it != s.mz.end() && *it <= mz + half; ++it)
    {
      const double intensity = s.intensity[static_cast<std::size_t>(it - s.mz.begin())];
      // The negated test also skips NaN, as well as zero and negative intensities.
      if (!(intensity > 0)) continue;
      sum += intensity;
      weighted_mz += intensity * *it;
      if (intensity > best)
      {
        best = intensity;
        best_mz = *it;
      }
    }
    // With no positive intensity in the window, the peak keeps its NaN error and zero intensity.
    if (!(sum > 0)) return peak;
    const double found = settings.centroided ? best_mz : weighted_mz / sum;
    peak.intensity = settings.centroided ? best : sum;
    // Example: a target of 500.0 found at 500.001 gives (0.001 / 500) * 1e6 = 2 ppm.
    peak.mz_error_ppm = (found - mz) / mz * 1e6;
    return peak;
  }

  SpectrumScores::Isotopes SpectrumScores::isotopes(const CombinedSpectrum& s, const std::vector<double>& mz,
                                                    const std::vector<int>& charge, const std::vector<double>& weights,
                                                    const SpectrumScoreSettings& settings)
  {
    Isotopes out;
    if (settings.nr_isotopes <= 0) return out;
    double correlation = 0.0, overlap = 0.0, weight_sum = 0.0;
    for (std::size_t i = 0; i < mz.size(); ++i)
    {
      // A charge or weights vector shorter than mz falls back to charge 1 and weight 1 for the
      // missing entries.
      const int z = i < charge.size() && charge[i] > 0 ? charge[i] : 1;
      const double w = i < weights.size() ? weights[i] : 1.0;
      const double mono = peakAt(s, mz[i], settings).intensity;
      // Ions with a weight of zero, below zero or NaN add nothing to any sum.
      if (!(w > 0)) continue;
      weight_sum += w;
      if (settings.nr_isotopes > 1)
      {
        std::vector<double> observed;
        for (int k = 0; k < settings.nr_isotopes; ++k)
          observed.push_back(peakAt(s, mz[i] + k * C13_DELTA / z, settings).intensity);
        const auto expected =
          FeatureScorer::averagineIsotopes((mz[i] - PROTON) * z, static_cast<std::size_t>(settings.nr_isotopes));
        const double r = FeatureScorer::pearson(observed, expected);
        // A NaN correlation counts as 0, but its weight still enters weight_sum.
        correlation += w * (std::isnan(r) ? 0.0 : r);
      }
      // A peak one isotope below at some charge, larger than this one: this ion may be its isotope.
      for (int c = 1; c <= std::max(settings.nr_charges, 1); ++c)
      {
        // Only the first charge with a larger peak counts, so each ion adds its weight at most
        // once and overlap / weight_sum stays within 0 to 1. When nr_charges is 0 or less, charge
        // 1 is still checked.
        if (peakAt(s, mz[i] - C13_DELTA / c, settings).intensity > mono)
        {
          overlap += w;
          break;
        }
      }
    }
    // When every weight is zero or less, both scores stay 0.
    if (weight_sum > 0)
    {
      out.correlation = correlation / weight_sum;
      out.overlap = overlap / weight_sum;
    }
    return out;
  }
} // namespace Zelvor
