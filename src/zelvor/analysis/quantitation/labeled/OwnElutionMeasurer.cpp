#include <zelvor/analysis/quantitation/labeled/OwnElutionMeasurer.h>

#include <zelvor/analysis/quantitation/labeled/ChannelIsotopePatterns.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace Zelvor
{
  namespace
  {

    // The spectra of one CV, in retention-time order.
    using SpectraOfCV = std::map<CVKey, std::vector<const MSSpectrum*>>;

    SpectraOfCV spectraByCV(const MSExperiment& centroided)
    {
      SpectraOfCV by_cv;
      for (const auto& spectrum : centroided) by_cv[cvOf(spectrum)].push_back(&spectrum);
      for (auto& [cv, spectra] : by_cv)
      {
        std::stable_sort(spectra.begin(), spectra.end(), [](const MSSpectrum* a, const MSSpectrum* b) { return a->getRT() < b->getRT(); });
      }
      return by_cv;
    }

    struct ChannelTrace
    {
      double mz = 0.0;
      double spacing = 1.0;
      std::vector<std::size_t> isotopes; // the isotope indices summed
    };

    // The isotope indices below `count` at which no channel's isotope lies on another channel's isotope (an
    // unresolved light M+4 on a Dimethyl4 channel, for example); the monoisotopic peak always counts.
    std::vector<std::size_t> separateIsotopes(const std::vector<double>& channel_mzs, double spacing, std::size_t count,
                                              const LabeledQuantSettings& settings)
    {
      std::vector<std::size_t> kept{0};
      for (std::size_t i = 1; i < count; ++i)
      {
        bool overlaps = false;
        for (std::size_t c = 0; c < channel_mzs.size() && !overlaps; ++c)
        {
          const double mz = channel_mzs[c] + static_cast<double>(i) * spacing;
          for (std::size_t d = 0; d < channel_mzs.size() && !overlaps; ++d)
          {
            for (std::size_t k = 0; k < count && d != c && !overlaps; ++k)
            {
              overlaps = std::fabs(mz - channel_mzs[d] - static_cast<double>(k) * spacing) <= 2.0 * settings.mzToleranceTh(mz);
            }
          }
        }
        if (!overlaps) kept.push_back(i);
      }
      return kept;
    }

    // The isotopes of the pattern that can lie on a channel's summed peaks: at least those of the detection's
    // isotope bound, and as far as the heaviest channel's M+3 lies from the lightest channel (a light M+6 lies
    // on an Lys6 peak).
    std::size_t patternLength(const std::vector<double>& channel_mzs, double spacing, const LabeledQuantSettings& settings)
    {
      const auto [lightest, heaviest] = std::minmax_element(channel_mzs.begin(), channel_mzs.end());
      const long span = channel_mzs.empty() ? 0 : std::lround((*heaviest - *lightest) / spacing);
      return static_cast<std::size_t>(std::max<long>(settings.max_isotope_index + 1, span + 4));
    }

    // Whether an isotope (M+1 on) of a lighter channel lies within the m/z tolerance of one of the summed
    // isotopes of a heavier channel (a Lys6 M+2 on the Lys8 peak, 0.0126 Da apart, at charge 3 or more).
    bool lighterIsotopesOnPeaks(const std::vector<double>& channel_mzs, double spacing, const std::vector<std::size_t>& summed,
                                const LabeledQuantSettings& settings)
    {
      for (double heavier : channel_mzs)
        for (std::size_t i : summed)
        {
          const double position = heavier + static_cast<double>(i) * spacing;
          for (double lighter : channel_mzs)
          {
            if (lighter >= heavier - 0.5 * spacing) continue;
            const long d = std::lround((position - lighter) / spacing);
            if (d >= 1 && static_cast<std::size_t>(d) < patternLength(channel_mzs, spacing, settings) &&
                std::fabs(lighter + static_cast<double>(d) * spacing - position) <= settings.mzToleranceTh(position))
              return true;
          }
        }
      return false;
    }

    // Summed isotopes 0 to 3 of the channel at `mz` over the spectra from rt_begin to rt_end.
    std::vector<double> observedPattern(const std::vector<const MSSpectrum*>& spectra, double mz, double spacing, double rt_begin, double rt_end,
                                        const LabeledQuantSettings& settings)
    {
      std::vector<double> sums(4, 0.0);
      for (const MSSpectrum* spectrum : spectra)
      {
        if (spectrum->getRT() < rt_begin || spectrum->getRT() > rt_end) continue;
        for (std::size_t w = 0; w < sums.size(); ++w)
        {
          const double position = mz + static_cast<double>(w) * spacing;
          const long index = spectrum->findNearest(position, settings.mzToleranceTh(position));
          if (index >= 0) sums[w] += (*spectrum)[static_cast<std::size_t>(index)].getIntensity();
        }
      }
      return sums;
    }

    // The channels of one multiplet with the isotopes of lighter channels that fall on their peaks (an
    // unresolved Dimethyl4 M+4 on a Dimethyl8 peak, for example) taken out: each lighter channel's part is
    // estimated from its own monoisotopic peak and its isotope pattern. An identified multiplet has each
    // channel's exact pattern from the peptide's formula with that channel's labels. Otherwise the pattern is
    // the one the lightest channel shows (isotopes 0 to 3, continued by extrapolating the Poisson rate between
    // neighbouring isotopes, which fits peptides with or without sulfur far better than averagine does at
    // M+4); averagine when it shows no such.
    class UnresolvedIsotopes
    {
    public:
      UnresolvedIsotopes(std::vector<double> channel_mzs, double spacing, const std::vector<double>& observed, double mass,
                         std::vector<std::vector<double>> identified, const LabeledQuantSettings& settings)
        : mzs_(std::move(channel_mzs)), spacing_(spacing), settings_(settings), identified_(std::move(identified))
      {
        const std::size_t count = patternLength(mzs_, spacing, settings);
        std::vector<double> averagine;
        const IsotopeDistribution estimate = CoarseIsotopePatternGenerator(static_cast<unsigned>(count)).estimateFromPeptideWeight(mass);
        for (const auto& peak : estimate.getContainer()) averagine.push_back(peak.getIntensity());
        averagine.resize(count, 0.0);
        if (observed.size() >= 3 && std::all_of(observed.begin(), observed.end(), [](double v) { return v > 0.0; }))
        {
          pattern_ = observed;
          // k M(k) / M(k-1) is the mean of a Poisson distribution; for a peptide it grows nearly linearly with k.
          const auto rate = [this](std::size_t k) { return static_cast<double>(k) * pattern_[k] / pattern_[k - 1]; };
          const std::size_t trend = std::min(count, static_cast<std::size_t>(settings.max_isotope_index + 1));
          while (pattern_.size() < trend)
          {
            const std::size_t k = pattern_.size();
            const double next = std::max(0.0, 2.0 * rate(k - 1) - rate(k - 2));
            // Once an isotope is 0, the rest are (the rates are undefined there).
            pattern_.push_back(std::isfinite(next) ? pattern_[k - 1] * next / static_cast<double>(k) : 0.0);
          }
          // Farther out the trend runs away: the averagine's decline from one isotope to the next.
          while (pattern_.size() < count)
          {
            const std::size_t k = pattern_.size();
            pattern_.push_back(averagine[k - 1] > 0.0 ? pattern_[k - 1] * averagine[k] / averagine[k - 1] : 0.0);
          }
          return;
        }
        pattern_ = std::move(averagine);
      }

      // The intensity at `position` of a channel at `channel_mz`: every peak within the m/z tolerance (peaks
      // closer than that are one signal, resolved or not), less the isotopes of lighter channels expected there
      // (near ones, within the tolerance, and far ones, within twice the tolerance where they can merge with it).
      // `found` tells whether a peak lies within the tolerance of `position`.
      double at(const MSSpectrum& spectrum, double position, double channel_mz, bool& found) const
      {
        const double tolerance = settings_.mzToleranceTh(position);
        const auto peaksIn = [&spectrum](double from, double to, bool& any) {
          double sum = 0.0;
          any = false;
          auto it = std::lower_bound(spectrum.begin(), spectrum.end(), from, [](const Peak1D& peak, double value) { return peak.getMZ() < value; });
          for (; it != spectrum.end() && it->getMZ() <= to; ++it)
          {
            sum += it->getIntensity();
            any = true;
          }
          return sum;
        };
        const double sum = peaksIn(position - tolerance, position + tolerance, found);
        // The isotopes of lighter channels within twice the tolerance: resolved, their peaks lie beside the channel's
        // own; unresolved, the one centroid of both lies between them, nearer the stronger, and can be beyond the
        // channel's own tolerance.
        const auto onPeak = [&](std::size_t c, long& d) {
          const double lighter = mzs_[c];
          if (lighter >= channel_mz - 0.5 * spacing_) return false;
          const std::vector<double>& pattern = patternOf(c);
          if (pattern.empty() || pattern.front() <= 0.0) return false;
          d = std::lround((position - lighter) / spacing_);
          if (d < 1 || static_cast<std::size_t>(d) >= pattern.size()) return false;
          // An estimated pattern beyond the detection's isotopes only onto a monoisotopic peak: far isotopes are
          // small next to others there, and the estimate is rough. A formula's pattern holds everywhere (a
          // Dimethyl4 M+6 ten times stronger than its Dimethyl8 partner exceeds that one's M+2).
          if (identified_.empty() && d > settings_.max_isotope_index && std::fabs(position - channel_mz) > 0.5 * spacing_) return false;
          return std::fabs(lighter + static_cast<double>(d) * spacing_ - position) <= 2.0 * tolerance;
        };
        // A peak nearer a far isotope (beyond the tolerance) than the channel's position and the near isotopes.
        const auto onFarSide = [&](double mz) {
          double own_side = std::fabs(mz - position), far_side = std::numeric_limits<double>::infinity();
          for (std::size_t c = 0; c < mzs_.size(); ++c)
          {
            long d = 0;
            if (!onPeak(c, d)) continue;
            const double isotope = mzs_[c] + static_cast<double>(d) * spacing_;
            double& side = std::fabs(isotope - position) > tolerance ? far_side : own_side;
            side = std::min(side, std::fabs(isotope - mz));
          }
          return far_side < own_side;
        };
        double low = position, high = position;
        for (std::size_t c = 0; c < mzs_.size(); ++c)
        {
          long d = 0;
          if (!onPeak(c, d)) continue;
          low = std::min(low, mzs_[c] + static_cast<double>(d) * spacing_);
          high = std::max(high, mzs_[c] + static_cast<double>(d) * spacing_);
        }
        if (low == position && high == position) return sum;
        // Each peak goes to the channel's side (its position and the near isotopes) or to the far isotopes' side.
        // Peaks on both sides: the far isotopes are resolved, the channel's side less the near isotopes' expected part
        // is its signal. One side only: one signal of all, less every isotope's expected part.
        double own = 0.0, other = 0.0;
        auto it = std::lower_bound(spectrum.begin(), spectrum.end(), low - tolerance, [](const Peak1D& peak, double value) { return peak.getMZ() < value; });
        for (; it != spectrum.end() && it->getMZ() <= high + tolerance; ++it)
        {
          (onFarSide(it->getMZ()) ? other : own) += it->getIntensity();
        }
        if (own + other <= 0.0) return 0.0;
        double near = 0.0, far = 0.0;
        for (std::size_t c = 0; c < mzs_.size(); ++c)
        {
          long d = 0;
          if (!onPeak(c, d)) continue;
          const double expected = scaleOf(spectrum, mzs_[c], patternOf(c)) * patternOf(c)[static_cast<std::size_t>(d)];
          (std::fabs(mzs_[c] + static_cast<double>(d) * spacing_ - position) > tolerance ? far : near) += expected;
        }
        if (own > 0.0 && other > 0.0) return std::max(0.0, own - near);
        return std::max(0.0, own + other - near - far);
      }

    private:
      // The lighter channel's envelope in the spectrum over its pattern: from those of its isotopes 0 to 2 that the
      // spectrum holds with a formula's pattern (less noise than one peak; a peak beyond the tolerance in one
      // spectrum is no missing signal), from its monoisotopic peak with an estimated one.
      double scaleOf(const MSSpectrum& spectrum, double lighter, const std::vector<double>& pattern) const
      {
        const std::size_t isotopes = identified_.empty() ? 1 : std::min<std::size_t>(3, pattern.size());
        double observed = 0.0, expected = 0.0;
        for (std::size_t w = 0; w < isotopes; ++w)
        {
          bool found = false;
          const double value = at(spectrum, lighter + static_cast<double>(w) * spacing_, lighter, found);
          if (!found) continue;
          observed += value;
          expected += pattern[w];
        }
        return expected > 0.0 ? observed / expected : 0.0;
      }

      const std::vector<double>& patternOf(std::size_t c) const { return identified_.empty() ? pattern_ : identified_[c]; }

      std::vector<double> mzs_;
      double spacing_;
      const LabeledQuantSettings& settings_;
      std::vector<double> pattern_;
      std::vector<std::vector<double>> identified_; // per channel of mzs_, from an identification; empty when none
    };

    // The channels of the multiplet's identified peptide, per handle (in handle order): the exact isotope pattern
    // and the m/z of its own peaks. A channel with an isotope of a lighter channel within twice the tolerance lies
    // at the formula's m/z moved by the channels' mean offset from theirs (weighted by intensity, so that a weak
    // channel's detection, which can sit on a stronger lighter channel's isotope a few ppm off its own peaks,
    // counts little). The others keep their observed m/z. Both empty when no identification fits.
    struct IdentifiedChannels
    {
      std::vector<std::vector<double>> patterns;
      std::vector<double> mzs;
    };

    IdentifiedChannels identifiedChannels(const ConsensusFeature& multiplet, std::size_t count, const LabelChannelTable& channels,
                                          const LabeledQuantSettings& settings)
    {
      const ChannelIsotopePatterns patterns(channels);
      const auto fitting = patterns.fittingPeptide(multiplet, settings);
      if (!fitting) return {};
      const auto of_channel = patterns.patterns(fitting->unlabeled, count);
      const auto labelled = patterns.labelledSequences(fitting->unlabeled);
      const int charge = std::abs(multiplet.getCharge());
      const double spacing = Constants::C13C12_MASSDIFF_U / std::max(1, charge);
      const auto& handles = multiplet.getFeatures();
      const auto onLighterIsotope = [&](const FeatureHandle& handle) {
        for (const auto& lighter : handles)
        {
          const long d = std::lround((handle.getMZ() - lighter.getMZ()) / spacing);
          if (lighter.getMZ() < handle.getMZ() - 0.5 * spacing && d >= 1 &&
              std::fabs(lighter.getMZ() + static_cast<double>(d) * spacing - handle.getMZ()) <= 2.0 * settings.mzToleranceTh(handle.getMZ()))
            return true;
        }
        return false;
      };
      IdentifiedChannels result;
      std::vector<double> formula_mzs;
      std::vector<bool> placed;
      double offset = 0.0, weight = 0.0;
      std::size_t h = 0;
      for (const auto& handle : handles)
      {
        const std::size_t channel = fitting->channel_of_handle[h++];
        formula_mzs.push_back(labelled[channel].getMZ(charge));
        result.patterns.push_back(of_channel[channel]);
        result.mzs.push_back(handle.getMZ());
        placed.push_back(onLighterIsotope(handle));
        const double intensity = std::max(0.0, static_cast<double>(handle.getIntensity()));
        offset += intensity * (handle.getMZ() - formula_mzs.back());
        weight += intensity;
      }
      for (h = 0; h < placed.size() && weight > 0.0; ++h)
      {
        if (placed[h]) result.mzs[h] = formula_mzs[h] + offset / weight;
      }
      return result;
    }
  } // namespace

  bool OwnElutionMeasurer::channelsShiftRetentionTime() const
  {
    std::set<unsigned> counts;
    for (const auto& labels : channels_.channelLabelSets())
    {
      unsigned count = 0;
      for (const auto& label : labels)
      {
        const auto it = channels_.deuteriumLabels().find(label);
        if (it != channels_.deuteriumLabels().end()) count += it->second.count;
      }
      counts.insert(count);
    }
    return counts.size() > 1;
  }

  std::size_t OwnElutionMeasurer::measure(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& centroided) const
  {
    const bool all_multiplets = channelsShiftRetentionTime();
    const SpectraOfCV by_cv = spectraByCV(centroided);
    std::map<std::uint64_t, Feature*> feature_of;
    for (auto& feature : channel_features) feature_of[feature.getUniqueId()] = &feature;

    // The channel's isotope peaks in one spectrum; `mono` tells whether its monoisotopic peak is there.
    const auto intensityIn = [](const MSSpectrum& spectrum, const ChannelTrace& trace, const UnresolvedIsotopes& unresolved, bool& mono) {
      double sum = 0.0;
      mono = false;
      for (std::size_t i : trace.isotopes)
      {
        bool found = false;
        sum += unresolved.at(spectrum, trace.mz + static_cast<double>(i) * trace.spacing, trace.mz, found);
        if (i == 0) mono = found;
      }
      return sum;
    };

    std::size_t measured = 0;
    for (auto& multiplet : multiplets)
    {
      const auto spectra_it = by_cv.find(cvOf(multiplet));
      if (spectra_it == by_cv.end()) continue;
      const std::vector<const MSSpectrum*>& spectra = spectra_it->second;
      // The same isotopes for every channel: the fewest that the detection found for one of them.
      std::size_t isotopes = 0;
      std::vector<double> channel_mzs;
      for (const auto& handle : multiplet.getFeatures())
      {
        channel_mzs.push_back(handle.getMZ());
        const auto it = feature_of.find(handle.getUniqueId());
        if (it == feature_of.end() || it->second->getConvexHulls().empty()) continue;
        isotopes = isotopes == 0 ? it->second->getConvexHulls().size() : std::min(isotopes, it->second->getConvexHulls().size());
      }
      const int multiplet_charge = std::abs(multiplet.getCharge());
      const double spacing = Constants::C13C12_MASSDIFF_U / std::max(1, multiplet_charge);
      IdentifiedChannels identified = identifiedChannels(multiplet, patternLength(channel_mzs, spacing, settings_), channels_, settings_);
      if (!identified.mzs.empty()) channel_mzs = identified.mzs;
      const std::vector<std::size_t> summed = separateIsotopes(channel_mzs, spacing, std::max<std::size_t>(1, isotopes), settings_);
      if (!all_multiplets && !lighterIsotopesOnPeaks(channel_mzs, spacing, summed, settings_)) continue;
      const FeatureHandle* lightest = nullptr;
      for (const auto& handle : multiplet.getFeatures())
      {
        if (lightest == nullptr || handle.getMZ() < lightest->getMZ()) lightest = &handle;
      }
      std::vector<double> observed;
      if (lightest != nullptr)
      {
        const auto it = feature_of.find(lightest->getUniqueId());
        if (it != feature_of.end() && !it->second->getConvexHulls().empty())
        {
          const auto region = it->second->getConvexHulls().front().getBoundingBox();
          observed = observedPattern(spectra, lightest->getMZ(), spacing, region.min_rt, region.max_rt, settings_);
        }
      }
      const double mass = lightest == nullptr ? 0.0 : (lightest->getMZ() - Constants::PROTON_MASS_U) * std::max(1, multiplet_charge);
      const UnresolvedIsotopes unresolved(channel_mzs, spacing, observed, mass, std::move(identified.patterns), settings_);
      ConsensusFeature::HandleSetType handles;
      std::size_t index = 0;
      for (FeatureHandle handle : multiplet.getFeatures())
      {
        const double channel_mz = channel_mzs[index++];
        const auto feature_it = feature_of.find(handle.getUniqueId());
        const int charge = handle.getCharge() != 0 ? handle.getCharge() : multiplet.getCharge();
        if (feature_it == feature_of.end() || charge == 0 || feature_it->second->getConvexHulls().empty())
        {
          handles.insert(handle);
          continue;
        }
        // The channel feature spans the multiplet's elution region.
        Feature& feature = *feature_it->second;
        const auto region = feature.getConvexHulls().front().getBoundingBox();
        const double rt_begin = region.min_rt;
        const double rt_end = region.max_rt;
        const ChannelTrace trace{channel_mz, Constants::C13C12_MASSDIFF_U / std::abs(charge), summed};

        const auto first = std::lower_bound(spectra.begin(), spectra.end(), rt_begin, [](const MSSpectrum* s, double rt) { return s->getRT() < rt; });
        const auto last = std::upper_bound(spectra.begin(), spectra.end(), rt_end, [](double rt, const MSSpectrum* s) { return rt < s->getRT(); });
        if (first >= last)
        {
          handles.insert(handle);
          continue;
        }
        bool mono = false;
        double total = 0.0;
        for (auto it = first; it != last; ++it) total += intensityIn(**it, trace, unresolved, mono);
        // Beyond the region: neighbours that still hold the monoisotopic peak, one missing spectrum bridged.
        const auto extend = [&](auto begin, auto end, auto inside) {
          int gaps = 0;
          for (auto it = begin; it != end && inside(**it); ++it)
          {
            const double value = intensityIn(**it, trace, unresolved, mono);
            if (mono)
            {
              total += value;
              gaps = 0;
            }
            else if (++gaps > 1) break;
          }
        };
        const double reach = settings_.rt_typical;
        extend(std::make_reverse_iterator(first), spectra.rend(), [&](const MSSpectrum& s) { return s.getRT() >= rt_begin - reach; });
        extend(last, spectra.end(), [&](const MSSpectrum& s) { return s.getRT() <= rt_end + reach; });
        if (total > 0.0)
        {
          handle.setIntensity(total);
          feature.setIntensity(total);
          ++measured;
        }
        handles.insert(handle);
      }
      multiplet.setFeatures(handles);
    }
    return measured;
  }
} // namespace Zelvor
