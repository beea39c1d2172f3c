// HeavyLightQuant: channel measurement from paired MS1 peaks.
#include "ChannelMeasurement.h"
#include "DRUVHeavyLightQuant.h"
#include "MS1LabeledFAIMS.h"

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/featurefinding/MultiplexFiltering.h>
#include <zelvor/base/Statistics.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Zelvor
{
  namespace
  {
    // Mass difference between the 13C and 12C isotopes in Da. Divided by the charge, it gives the
    // m/z spacing between isotope peaks.
    constexpr double ISOTOPE_SPACING = 1.0033548378;
    // Tolerance for finding the same peak in the blacklist spectrum, which in effect requires an
    // identical m/z.
    constexpr double BLACKLIST_MATCH = 1e-9;

    // "3:5" gives "5"; text without c is returned whole.
    std::string afterLast(const std::string& text, char c)
    {
      const auto pos = text.rfind(c);
      return pos == std::string::npos ? text : text.substr(pos + 1);
    }
  } // namespace

  // Over spectra first..last, intensities are summed only for isotopes present in both target and
  // reference. reference_intensity is then scaled by the ratio, so sums of 200 and 400 with
  // reference_intensity 1000 give 500. A spectrum is full when the first min(2, k) target isotopes
  // are present. It counts toward pattern_spectra when it is also paired and its lower isotope
  // does not exceed allowance times the first target isotope. value is set only with at least two
  // full spectra.
  PairedMeasurement measurePairedIntensity(const IsotopeTraces& target, const IsotopeTraces& reference, const std::vector<double>& lower_isotope,
                                           std::size_t first, std::size_t last, double reference_intensity, double allowance)
  {
    PairedMeasurement result;
    const std::size_t k = std::min(target.size(), reference.size());
    if (k == 0 || target[0].empty() || last < first || reference_intensity <= 0) return result;
    const std::size_t f = std::min<std::size_t>(k, 2);
    double sum_target = 0.0, sum_reference = 0.0;
    std::size_t full_spectra = 0;
    for (std::size_t s = first; s <= last; ++s)
    {
      // A trace shorter than s reads as 0.
      const auto at = [s](const IsotopeTraces& traces, std::size_t i) { return s < traces[i].size() ? traces[i][s] : 0.0; };
      std::size_t present = 0;
      for (std::size_t i = 0; i < f; ++i) present += at(target, i) > 0 ? 1 : 0;
      bool paired = false;
      for (std::size_t i = 0; i < k; ++i)
      {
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
      // A spectrum with no lower-isotope entry reads as 0 and never fails the allowance test.
      const double lower = s < lower_isotope.size() ? lower_isotope[s] : 0.0;
      if (full && paired && !(lower > allowance * at(target, 0))) ++result.pattern_spectra;
    }
    if (full_spectra >= 2 && sum_reference > 0) result.value = sum_target * reference_intensity / sum_reference;
    return result;
  }

  // Each spectrum's isotope intensities are summed into one profile per side. The Pearson
  // correlation is taken over the first m spectra, where m is the shorter first trace. It is NaN
  // with no traces or with fewer than three spectra.
  double elutionProfileCorrelation(const IsotopeTraces& target, const IsotopeTraces& reference)
  {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = std::min(target.size(), reference.size());
    if (n == 0) return nan;
    const std::size_t m = std::min(target[0].size(), reference[0].size());
    if (m <= 2) return nan;
    std::vector<double> t(m, 0.0), r(m, 0.0);
    for (std::size_t s = 0; s < m; ++s)
    {
      for (std::size_t i = 0; i < n; ++i)
      {
        t[s] += s < target[i].size() ? target[i][s] : 0.0;
        r[s] += s < reference[i].size() ? reference[i][s] : 0.0;
      }
    }
    return Math::pearsonCorrelation(t, r);
  }

  // Parses "low:high" or a single number and returns the larger value minus one, the zero-based
  // index of the last isotope: "2:4" gives 3 and "3" gives 2. std::stoi throws on text that is not
  // numeric.
  int DRUVHeavyLightQuant::maxIsotopeIndex_() const
  {
    const std::string text = getParam_().getValue("algorithm:isotopes_per_peptide").toString();
    const auto colon = text.find(':');
    const std::string low = colon == std::string::npos ? text : text.substr(0, colon);
    const std::string high = afterLast(text, ':');
    return std::max(std::stoi(low), std::stoi(high)) - 1;
  }

  // True when mz lies within twice the m/z tolerance of isotope 0..n of another channel. A
  // negative k (mz below that channel) is rejected. For example, with charge 2 and another channel
  // at 500.0, mz 501.0034 gives k = 2.
  bool DRUVHeavyLightQuant::isotopeOfOtherChannel_(double mz, int charge, const std::vector<double>& channel_mzs, std::size_t own_index) const
  {
    if (charge == 0) return false;
    const double tolerance = 2.0 * mzToleranceTh_(mz);
    const int n = maxIsotopeIndex_();
    const double spacing = ISOTOPE_SPACING / std::abs(charge);
    for (std::size_t i = 0; i < channel_mzs.size(); ++i)
    {
      if (i == own_index) continue;
      const double offset = mz - channel_mzs[i];
      const auto k = static_cast<long>(std::round(offset / spacing)); // halves away from zero
      if (k >= 0 && k <= n && std::fabs(offset - k * spacing) <= tolerance) return true;
    }
    return false;
  }

  // Uses the nearest peak within twice the tolerance, and 0 when there is none.
  double DRUVHeavyLightQuant::lowerIsotopeIntensity_(const MSSpectrum& spectrum, double mz) const
  {
    const long index = spectrum.findNearest(mz, 2.0 * mzToleranceTh_(mz));
    return index < 0 ? 0.0 : static_cast<double>(spectrum[static_cast<std::size_t>(index)].getIntensity());
  }

  // Each channel starts from an allowance of 0.3. Channels carrying labels listed in
  // deuterium_labels_ add the deuterium allowance for the summed label counts at the lowest
  // enrichment among them. The isotope distribution is computed at most once, with
  // maxIsotopeIndex_() + 1 peaks. The result is empty for charge 0 or when no channel m/z is
  // expected.
  std::vector<double> DRUVHeavyLightQuant::lowerIsotopeAllowances_(const GroupArbiterAlgorithm& resolver, const PeptideHit& hit) const
  {
    if (hit.getCharge() == 0) return {};
    int own = -1;
    std::vector<std::multiset<std::string>> labels;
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
        const auto it = deuterium_labels_.find(name);
        if (it == deuterium_labels_.end()) continue;
        sum += it->second.count;
        enrichment = std::min(enrichment, it->second.enrichment);
      }
      if (sum == 0) continue;
      if (!distribution)
      {
        distribution = CoarseIsotopePatternGenerator(static_cast<std::size_t>(maxIsotopeIndex_() + 1)).run(hit.getSequence().getFormula());
      }
      allowances[c] += MultiplexFiltering::deuteriumAllowance(sum, enrichment, *distribution);
    }
    return allowances;
  }

  ChannelMeasurement DRUVHeavyLightQuant::measureChannel_(const MSExperiment& spectra, const MSExperiment& blacklist, const ForbiddenPeakTest& forbidden,
                                                          const CVKey& cv, double rt_start, double rt_end, double target_mz, int charge,
                                                          const std::vector<double>& channel_mzs, std::size_t isotopes, double reference_mz,
                                                          double reference_intensity, double allowance, bool check_correlation) const
  {
    ChannelMeasurement result;
    // Guards leave the result at its defaults.
    if (charge == 0 || isotopes == 0 || reference_intensity <= 0) return result;
    const double spacing = ISOTOPE_SPACING / std::abs(charge);
    // Exact equality search; when target_mz is not listed, own equals the size and no channel is
    // excluded.
    const std::size_t own = static_cast<std::size_t>(std::find(channel_mzs.begin(), channel_mzs.end(), target_mz) - channel_mzs.begin());
    // When the peak one spacing below the target is an isotope of another channel, the lower
    // intensity stays 0 so that channel cannot fail the pattern test.
    const bool skip_lower = isotopeOfOtherChannel_(target_mz - spacing, charge, channel_mzs, own);
    const double tolerance = static_cast<double>(getParam_().getValue("algorithm:mz_tolerance"));
    const bool ppm = getParam_().getValue("algorithm:mz_unit").toString() == "ppm";
    // A ppm tolerance scales with the position, for example 10 ppm at 500 gives 0.005.
    const auto tol = [&](double p) { return ppm ? tolerance * p * 1e-6 : tolerance; };

    IsotopeTraces target(isotopes), unmasked(isotopes), reference(isotopes);
    std::vector<double> lower_isotope;
    bool forbidden_seen = false;
    for (auto it = spectra.RTBegin(rt_start); it != spectra.RTEnd(rt_end); ++it)
    {
      // Only spectra in the RT window with the same CV are read.
      if (cvOf(*it) != cv) continue;
      // Blacklist spectrum at the same RT and CV, or nullptr when there is none.
      const MSSpectrum* reserved = spectrumAtSameRTAndCV(blacklist, *it, cvOf(*it));
      double lower = 0.0;
      for (std::size_t w = 0; w < isotopes; ++w)
      {
        const double position = target_mz + w * spacing;
        const long index = it->findNearest(position, tol(position));
        double masked_value = 0.0, unmasked_value = 0.0, reference_value = 0.0;
        // Reference and lower-isotope intensities are read only when the target isotope was found;
        // otherwise all three stay 0.
        if (index >= 0)
        {
          const Peak1D& peak = (*it)[static_cast<std::size_t>(index)];
          unmasked_value = masked_value = peak.getIntensity();
          if (reserved != nullptr)
          {
            // A forbidden peak is zeroed only in the masked trace; the unmasked trace keeps it for
            // the fallback below.
            const long copy = reserved->findNearest(peak.getMZ(), BLACKLIST_MATCH);
            if (copy >= 0 && forbidden(*reserved, static_cast<std::size_t>(copy)))
            {
              masked_value = 0.0;
              forbidden_seen = true;
            }
          }
          const double reference_position = reference_mz + w * spacing;
          const long ref = it->findNearest(reference_position, tol(reference_position));
          reference_value = ref < 0 ? 0.0 : static_cast<double>((*it)[static_cast<std::size_t>(ref)].getIntensity());
          if (w == 0 && !skip_lower) lower = lowerIsotopeIntensity_(*it, target_mz - spacing);
        }
        // Every spectrum adds exactly one value to each trace, so all traces stay aligned by
        // spectrum index.
        target[w].push_back(masked_value);
        unmasked[w].push_back(unmasked_value);
        reference[w].push_back(reference_value);
      }
      lower_isotope.push_back(lower);
    }
    if (lower_isotope.empty()) return result;
    const std::size_t last = lower_isotope.size() - 1;
    const PairedMeasurement q = measurePairedIntensity(target, reference, lower_isotope, 0, last, reference_intensity, allowance);
    result.paired_spectra = q.paired_spectra;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fewer than two pattern spectra give NaN. The correlation test runs only when it is enabled,
    // the minimum is above -1 and the value is below the given fraction of the reference. A NaN
    // correlation fails, since it is not >= the minimum.
    if (q.value > 0)
    {
      if (q.pattern_spectra < 2)
      {
        result.pattern_failed = true;
        result.value = nan;
      }
      else if (check_correlation && requantify_min_correlation_ > -1 && q.value < reference_intensity * requantify_correlation_ratio_ &&
               !(elutionProfileCorrelation(target, reference) >= requantify_min_correlation_))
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
