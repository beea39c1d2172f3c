/*
 * Measures a channel's intensity from MS1 spectra. It walks the spectra of one CV over an RT
 * range, collects target, reference and lower-isotope traces at the expected isotope positions,
 * and hands them to measurePairedIntensity. Peaks the blacklist marks as forbidden are masked out.
 * A NaN result means not quantifiable, while 0 means absent. The deuterium allowances and the
 * other-channel isotope test feed the pattern check.
 */
#include <zelvor/analysis/quantitation/labeled/ChannelMeasurer.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/featurefinding/MultiplexFiltering.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/Constants.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Zelvor
{
  namespace
  {
    // Tolerance for finding the blacklist's copy of the very same peak, which is effectively an
    // exact m/z match.
    constexpr double BLACKLIST_MATCH = 1e-9;
  } // namespace

  bool ChannelMeasurer::isotopeOfOtherChannel(double mz, int charge, const std::vector<double>& channel_mzs, std::size_t own_index) const
  {
    if (charge == 0) return false;
    const double tolerance = 2.0 * settings_.mzToleranceTh(mz);
    const int n = settings_.max_isotope_index;
    // Example: at charge 2 the isotope spacing is about 0.5017 Th.
    const double spacing = Constants::C13C12_MASSDIFF_U / std::abs(charge);
    for (std::size_t i = 0; i < channel_mzs.size(); ++i)
    {
      if (i == own_index) continue;
      const double offset = mz - channel_mzs[i];
      // Only isotopes at or above the other channel's monoisotopic peak, up to max_isotope_index,
      // are tested. Example: another channel at 500.0, charge 2 and m/z 501.0035 give k = 2.
      const auto k = static_cast<long>(std::round(offset / spacing)); // halves away from zero
      if (k >= 0 && k <= n && std::fabs(offset - k * spacing) <= tolerance) return true;
    }
    return false;
  }

  double ChannelMeasurer::lowerIsotopeIntensity(const MSSpectrum& spectrum, double mz) const
  {
    // A negative index means no peak lies within the window.
    const long index = spectrum.findNearest(mz, 2.0 * settings_.mzToleranceTh(mz));
    return index < 0 ? 0.0 : static_cast<double>(spectrum[static_cast<std::size_t>(index)].getIntensity());
  }

  std::vector<double> ChannelMeasurer::lowerIsotopeAllowances(const GroupArbiterAlgorithm& resolver, const PeptideHit& hit) const
  {
    if (hit.getCharge() == 0) return {};
    int own = -1;
    std::vector<std::multiset<std::string>> labels;
    // The resolver fills own and labels, the label set of each channel, through the reference
    // parameters.
    const auto mzs = resolver.expectedChannelMZs(hit.getSequence(), hit.getCharge(), own, labels);
    if (mzs.empty()) return {};
    std::vector<double> allowances(labels.size(), 0.3);
    std::optional<IsotopeDistribution> distribution;
    for (std::size_t c = 0; c < labels.size(); ++c)
    {
      unsigned sum = 0;
      double enrichment = 1.0;
      for (const auto& name : labels[c])
      {
        const auto it = channels_.deuteriumLabels().find(name);
        // Only deuterium labels raise the allowance. Their counts are summed, and the lowest
        // enrichment among them is used.
        if (it == channels_.deuteriumLabels().end()) continue;
        sum += it->second.count;
        enrichment = std::min(enrichment, it->second.enrichment);
      }
      if (sum == 0) continue;
      // The distribution depends only on the peptide's formula, so it is computed once and shared
      // by all deuterated channels.
      if (!distribution)
      {
        distribution = CoarseIsotopePatternGenerator(static_cast<std::size_t>(settings_.max_isotope_index + 1)).run(hit.getSequence().getFormula());
      }
      allowances[c] += MultiplexFiltering::deuteriumAllowance(sum, enrichment, *distribution);
    }
    return allowances;
  }

  ChannelMeasurement ChannelMeasurer::measureChannel(const MSExperiment& spectra, const MSExperiment& blacklist, const ForbiddenPeakTest& forbidden,
                                                          const CVKey& cv, double rt_start, double rt_end, double target_mz, int charge,
                                                          const std::vector<double>& channel_mzs, std::size_t isotopes, double reference_mz,
                                                          double reference_intensity, double allowance, bool check_correlation) const
  {
    ChannelMeasurement result;
    // Without a charge, isotopes or a positive reference, the channel is reported absent (0).
    if (charge == 0 || isotopes == 0 || reference_intensity <= 0) return result;
    const double spacing = Constants::C13C12_MASSDIFF_U / std::abs(charge);
    // Found by exact equality. When target_mz is not in the list, own equals its size and no
    // channel is excluded from the test below.
    const std::size_t own = static_cast<std::size_t>(std::find(channel_mzs.begin(), channel_mzs.end(), target_mz) - channel_mzs.begin());
    // When the position one isotope below is itself an isotope of another channel, the lower peak
    // is left at 0 so it cannot fail the pattern test.
    const bool skip_lower = isotopeOfOtherChannel(target_mz - spacing, charge, channel_mzs, own);
    const auto tol = [this](double p) { return settings_.mzToleranceTh(p); };

    IsotopeTraces target(isotopes), unmasked(isotopes), reference(isotopes);
    std::vector<double> lower_isotope;
    bool forbidden_seen = false;
    for (auto it = spectra.RTBegin(rt_start); it != spectra.RTEnd(rt_end); ++it)
    {
      if (cvOf(*it) != cv) continue;
      // The blacklist spectrum at the same RT and CV, if any, holds the peaks that are reserved.
      const MSSpectrum* reserved = spectrumAtSameRTAndCV(blacklist, *it, cvOf(*it));
      double lower = 0.0;
      for (std::size_t w = 0; w < isotopes; ++w)
      {
        const double position = target_mz + w * spacing;
        const long index = it->findNearest(position, tol(position));
        double masked_value = 0.0, unmasked_value = 0.0, reference_value = 0.0;
        // The reference and lower peaks are read only where the target peak exists; otherwise the
        // reference counts as 0 for this isotope and spectrum.
        if (index >= 0)
        {
          const Peak1D& peak = (*it)[static_cast<std::size_t>(index)];
          unmasked_value = masked_value = peak.getIntensity();
          if (reserved != nullptr)
          {
            const long copy = reserved->findNearest(peak.getMZ(), BLACKLIST_MATCH);
            // A forbidden peak counts as absent in the masked traces but stays in the unmasked
            // ones. This lets the end of the method tell a masked signal from a truly missing one.
            if (copy >= 0 && forbidden(*reserved, static_cast<std::size_t>(copy)))
            {
              masked_value = 0.0;
              forbidden_seen = true;
            }
          }
          const double reference_position = reference_mz + w * spacing;
          const long ref = it->findNearest(reference_position, tol(reference_position));
          reference_value = ref < 0 ? 0.0 : static_cast<double>((*it)[static_cast<std::size_t>(ref)].getIntensity());
          if (w == 0 && !skip_lower) lower = lowerIsotopeIntensity(*it, target_mz - spacing);
        }
        target[w].push_back(masked_value);
        unmasked[w].push_back(unmasked_value);
        reference[w].push_back(reference_value);
      }
      // One entry per spectrum of this CV, so its size is the number of spectra measured.
      lower_isotope.push_back(lower);
    }
    if (lower_isotope.empty()) return result;
    const std::size_t last = lower_isotope.size() - 1;
    const PairedMeasurement q = measurePairedIntensity(target, reference, lower_isotope, 0, last, reference_intensity, allowance);
    result.paired_spectra = q.paired_spectra;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (q.value > 0)
    {
      // A value needs the isotope pattern in at least two spectra; otherwise the channel is not
      // quantifiable.
      if (q.pattern_spectra < 2)
      {
        result.pattern_failed = true;
        result.value = nan;
      }
      else if (check_correlation && settings_.requantify_min_correlation > -1 && q.value < reference_intensity * settings_.requantify_correlation_ratio &&
               !(elutionProfileCorrelation(target, reference) >= settings_.requantify_min_correlation))
      {
        result.correlation_failed = true;
        result.value = nan;
      }
      else
      {
        result.value = q.value;
      }
    }
    else if (forbidden_seen && measurePairedIntensity(unmasked, reference, lower_isotope, 0, last, reference_intensity, allowance).value > 0)
    {
      result.value = nan;
    }
    return result;
  }
} // namespace Zelvor
