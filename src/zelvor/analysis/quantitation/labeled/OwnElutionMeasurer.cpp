#include <zelvor/analysis/quantitation/labeled/OwnElutionMeasurer.h>

#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <cmath>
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
    const SpectraOfCV by_cv = spectraByCV(centroided);
    std::map<std::uint64_t, Feature*> feature_of;
    for (auto& feature : channel_features) feature_of[feature.getUniqueId()] = &feature;

    // The channel's isotope peaks in one spectrum; `mono` tells whether its monoisotopic peak is there.
    const auto intensityIn = [this](const MSSpectrum& spectrum, const ChannelTrace& trace, bool& mono) {
      double sum = 0.0;
      mono = false;
      for (std::size_t i : trace.isotopes)
      {
        const double mz = trace.mz + static_cast<double>(i) * trace.spacing;
        const long index = spectrum.findNearest(mz, settings_.mzToleranceTh(mz));
        if (index < 0) continue;
        sum += spectrum[static_cast<std::size_t>(index)].getIntensity();
        if (i == 0) mono = true;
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
      const std::vector<std::size_t> summed = separateIsotopes(channel_mzs, spacing, std::max<std::size_t>(1, isotopes), settings_);
      ConsensusFeature::HandleSetType handles;
      for (FeatureHandle handle : multiplet.getFeatures())
      {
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
        const ChannelTrace trace{handle.getMZ(), Constants::C13C12_MASSDIFF_U / std::abs(charge), summed};

        const auto first = std::lower_bound(spectra.begin(), spectra.end(), rt_begin, [](const MSSpectrum* s, double rt) { return s->getRT() < rt; });
        const auto last = std::upper_bound(spectra.begin(), spectra.end(), rt_end, [](double rt, const MSSpectrum* s) { return rt < s->getRT(); });
        if (first >= last)
        {
          handles.insert(handle);
          continue;
        }
        bool mono = false;
        double total = 0.0;
        for (auto it = first; it != last; ++it) total += intensityIn(**it, trace, mono);
        // Beyond the region: neighbours that still hold the monoisotopic peak, one missing spectrum bridged.
        const auto extend = [&](auto begin, auto end, auto inside) {
          int gaps = 0;
          for (auto it = begin; it != end && inside(**it); ++it)
          {
            const double value = intensityIn(**it, trace, mono);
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
