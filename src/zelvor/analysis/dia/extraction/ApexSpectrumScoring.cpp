#include <zelvor/analysis/dia/extraction/ApexSpectrumScoring.h>

#include <zelvor/chemistry/Constants.h>

#include <algorithm>
#include <array>
#include <limits>

namespace Zelvor
{
  void ApexSpectrumScoring::fill(FeatureScorer::AssayTraces& at, const Ions& ions, double apex_rt,
                                 const SpectrumScoreSettings& settings, Glimra::ISpectrumAccess& ms2,
                                 Glimra::ISpectrumAccess* ms1, Spectra& spectra)
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double C13_DELTA = Constants::C13C12_MASSDIFF_U;
    // The ions' windows, one isotope below (overlap) and nr_isotopes above at charge 1, with the
    // margin of the highest ion.
    const auto range = [&](double low, double high) {
      const double margin = settings.halfWindow(high) + 0.01;
      return std::pair(low - C13_DELTA - margin, high + std::max(settings.nr_isotopes, 1) * C13_DELTA + margin);
    };
    const std::array<const std::vector<double>*, 2> lists = {&at.fragment_mz, &ions.further_mz};
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (const auto* list : lists)
      for (const double mz : *list)
      {
        lowest = std::min(lowest, mz);
        highest = std::max(highest, mz);
      }
    const bool no_ions = at.fragment_mz.empty() && ions.further_mz.empty();
    const auto [ms2_low, ms2_high] = no_ions ? std::pair(0.0, 0.0) : range(lowest, highest);
    // Only the peaks the scores read: each ion's window (a grid step wider for resampling, whose
    // grid points take their neighbours' peaks) within the range of all of them.
    const double grid = settings.resample && settings.spacing > 0 ? settings.spacing : 0.0;
    thread_local ApexSpectra::MzRanges ranges;
    ranges.clear();
    for (const auto* list : lists)
      for (const double mz : *list)
      {
        const auto [low, high] = range(mz, mz);
        const double extra = settings.halfWindow(highest) - settings.halfWindow(mz) + grid;
        ranges.emplace_back(std::max(low - extra, ms2_low), std::min(high + extra, ms2_high));
      }
    // Ascending and merged where they overlap: each peak is kept once, in m/z order.
    std::sort(ranges.begin(), ranges.end());
    std::size_t kept = 0;
    for (const auto& r : ranges)
    {
      if (kept > 0 && r.first <= ranges[kept - 1].second)
        ranges[kept - 1].second = std::max(ranges[kept - 1].second, r.second);
      else ranges[kept++] = r;
    }
    ranges.resize(kept);
    if (no_ions) ranges.emplace_back(ms2_low, ms2_high);
    CombinedSpectrum& spectrum = spectra.fragments;
    ApexSpectra::combine(ms2, apex_rt, settings, ions.ms2_mobility, ranges, spectrum);
    const std::size_t n = at.fragment_mz.size();
    at.apex_mz_error_ppm.assign(n, NaN);
    at.apex_peak_intensity.assign(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
    {
      const auto peak = SpectrumScores::peakAt(spectrum, at.fragment_mz[j], settings);
      at.apex_mz_error_ppm[j] = peak.mz_error_ppm;
      at.apex_peak_intensity[j] = peak.intensity;
    }
    // The maps keep their entries from one peak group to the next: the same names are set.
    if (settings.nr_isotopes <= 0) at.spectrum_scores.clear();
    if (settings.nr_isotopes > 0)
    {
      const auto iso = SpectrumScores::isotopes(spectrum, at.fragment_mz, ions.fragment_charges, at.apex_peak_intensity,
                                                settings);
      at.spectrum_scores["isotope_correlation"_score] = iso.correlation;
      at.spectrum_scores["isotope_overlap"_score] = iso.overlap;
    }
    at.ms1_apex_ppm = NaN;
    if (!ms1 || settings.nr_isotopes <= 0) at.ms1_spectrum_scores.clear();
    if (ms1)
    {
      const auto [ms1_low, ms1_high] = range(ions.precursor_mz, ions.precursor_mz);
      const CombinedSpectrum& precursor = spectra.precursor;
      ApexSpectra::combine(*ms1, apex_rt, settings, ions.ms1_mobility, ms1_low, ms1_high, spectra.precursor);
      const auto peak = SpectrumScores::peakAt(precursor, ions.precursor_mz, settings);
      at.ms1_apex_ppm = peak.mz_error_ppm;
      if (settings.nr_isotopes > 0)
      {
        const auto iso = SpectrumScores::isotopes(precursor, {ions.precursor_mz}, {at.charge}, {1.0}, settings);
        at.ms1_spectrum_scores["ms1_isotope_correlation"_score] = iso.correlation;
        at.ms1_spectrum_scores["ms1_isotope_overlap"_score] = iso.overlap;
      }
    }
  }
} // namespace Zelvor
