/*
 * Measures precursor purity and matches SPS precursors to peptide fragments. purityInSpectrum sums
 * the positive finite intensities in a precursor's isolation window and the share of them that lie
 * on its isotope peaks. computeSingleScanPrecursorPurities applies it to every precursor of an MSn
 * spectrum against one measured spectrum. computeInterpolatedPrecursorPurity blends the results
 * from two such spectra by retention time. countSPSPrecursorsMatchingPeptideFragments compares
 * precursor m/z with b and y ion m/z.
 */
#include <zelvor/analysis/quantitation/PrecursorPurity.h>

#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/Residue.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // Isotope peaks k = 0..5 above the monoisotopic m/z are counted as the precursor's own signal.
    constexpr int MAX_ISOTOPES = 6;

    bool validIndex(long index, const MSExperiment& spectra) { return index >= 0 && static_cast<std::size_t>(index) < spectra.size(); }
  } // namespace

  double PrecursorPurity::purityInSpectrum(const Precursor& precursor, const MSSpectrum& measured, double deviation_ppm)
  {
    const double mz = precursor.getMZ();
    double target = precursor.getIsolationWindowTarget();
    // A target that is zero, negative or NaN is replaced by the precursor m/z.
    if (!(target > 0.0)) target = mz;
    double lower = precursor.getIsolationWindowLowerOffset();
    double upper = precursor.getIsolationWindowUpperOffset();
    // The ±0.5 default applies only when neither offset is positive; a single positive offset
    // keeps the other as given.
    if (!(lower > 0.0) && !(upper > 0.0)) lower = upper = 0.5;
    const double low = target - lower;
    const double high = target + upper;
    // A missing or non-positive charge is treated as 1, which gives the widest isotope spacing.
    const int charge = precursor.getCharge() > 0 ? precursor.getCharge() : 1;

    double total = 0.0;
    double selected = 0.0;
    // The binary searches rely on peaks sorted by m/z and narrow the scan to [low, high].
    const auto first = std::lower_bound(measured.begin(), measured.end(), low, [](const auto& p, double v) { return p.getMZ() < v; });
    const auto last = std::upper_bound(first, measured.end(), high, [](double v, const auto& p) { return v < p.getMZ(); });
    for (auto peak = first; peak != last; ++peak)
    {
      const double peak_mz = peak->getMZ();
      if (peak_mz < low || peak_mz > high) continue;
      const double intensity = peak->getIntensity();
      // Zero, negative and non-finite intensities count in neither total nor selected.
      if (!(intensity > 0.0) || !std::isfinite(intensity)) continue;
      total += intensity;
      for (int k = 0; k < MAX_ISOTOPES; ++k)
      {
        // Isotope k sits k * C13C12_MASSDIFF_U / charge above mz. At charge 3 the spacing is about
        // 0.334 Th, so with a ±0.5 window isotopes 0 and 1 fall inside.
        const double isotope = mz + k * Constants::C13C12_MASSDIFF_U / charge;
        // The ppm tolerance scales with the isotope m/z: 10 ppm at m/z 500 is 0.005 Th.
        if (std::fabs(peak_mz - isotope) <= isotope * deviation_ppm * 1e-6)
        {
          selected += intensity;
          // A peak is counted once, even if it lies within tolerance of two isotopes.
          break;
        }
      }
    }
    // For example, 800 of 1000 in-window intensity on isotope peaks gives 0.8; an empty window
    // gives 0.
    return total > 0.0 ? selected / total : 0.0;
  }

  std::vector<double> PrecursorPurity::computeSingleScanPrecursorPurities(long msn_index, long measured_index, const MSExperiment& spectra,
                                                                          double deviation_ppm)
  {
    std::vector<double> purities;
    // An out-of-range index for either spectrum gives an empty list rather than an exception.
    if (!validIndex(msn_index, spectra) || !validIndex(measured_index, spectra)) return purities;
    const MSSpectrum& measured = spectra[static_cast<std::size_t>(measured_index)];
    for (const auto& precursor : spectra[static_cast<std::size_t>(msn_index)].getPrecursors())
    {
      // Every precursor is measured against the same spectrum, so the list follows the precursor
      // order of the MSn spectrum.
      purities.push_back(purityInSpectrum(precursor, measured, deviation_ppm));
    }
    return purities;
  }

  std::vector<double> PrecursorPurity::computeInterpolatedPrecursorPurity(long msn_index, long before_index, long after_index,
                                                                          const MSExperiment& spectra, double deviation_ppm)
  {
    const std::vector<double> before = computeSingleScanPrecursorPurities(msn_index, before_index, spectra, deviation_ppm);
    // With one usable neighbour, or the same spectrum on both sides, the single-scan result is
    // returned unchanged.
    if (before_index == after_index || !validIndex(after_index, spectra)) return before;
    const std::vector<double> after = computeSingleScanPrecursorPurities(msn_index, after_index, spectra, deviation_ppm);
    // Lists of different length cannot be paired element by element, so only the before values are
    // kept.
    if (before.size() != after.size()) return before;
    const double rt = spectra[static_cast<std::size_t>(msn_index)].getRT();
    const double rt_before = spectra[static_cast<std::size_t>(before_index)].getRT();
    const double rt_after = spectra[static_cast<std::size_t>(after_index)].getRT();
    const double span = rt_after - rt_before;
    // For rt 10, before 8 and after 12 the weight is 0.5, and purities 0.6 and 0.8 blend to 0.7. A
    // non-positive span gives weight 0, and the clamp holds an MSn spectrum outside the span to
    // the nearer side.
    const double weight = span > 0.0 ? std::clamp((rt - rt_before) / span, 0.0, 1.0) : 0.0;
    std::vector<double> result(before.size());
    for (std::size_t i = 0; i < before.size(); ++i) result[i] = before[i] + weight * (after[i] - before[i]);
    return result;
  }

  int PrecursorPurity::countSPSPrecursorsMatchingPeptideFragments(const std::vector<Precursor>& precursors, const AASequence& sequence,
                                                                  double tolerance, bool tolerance_ppm, int max_charge)
  {
    // A single residue has no prefix/suffix split, so it yields no fragments.
    if (sequence.size() < 2 || precursors.empty()) return 0;
    std::vector<double> fragments;
    // max_charge below 1 still produces charge-1 fragments.
    for (int charge = 1; charge <= std::max(1, max_charge); ++charge)
    {
      for (std::size_t length = 1; length < sequence.size(); ++length)
      {
        fragments.push_back(sequence.getPrefix(length).getMZ(charge, Residue::BIon));
        fragments.push_back(sequence.getSuffix(length).getMZ(charge, Residue::YIon));
      }
    }
    std::sort(fragments.begin(), fragments.end());
    int matched = 0;
    for (const auto& precursor : precursors)
    {
      const double mz = precursor.getMZ();
      // In ppm mode the window scales with the precursor: 10 ppm at m/z 600 is 0.006.
      const double window = tolerance_ppm ? mz * tolerance * 1e-6 : tolerance;
      const auto it = std::lower_bound(fragments.begin(), fragments.end(), mz - window);
      // lower_bound finds the first fragment at or above mz - window, and only that one is checked
      // against the upper edge. Each precursor counts at most once, however many fragments match.
      if (it != fragments.end() && *it <= mz + window) ++matched;
    }
    return matched;
  }
} // namespace Zelvor
