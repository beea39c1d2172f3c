#include <zelvor/analysis/quantitation/labeled/SplitElutionJoiner.h>

#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MultipletRegion.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Zelvor
{
  namespace
  {
    using Extent = std::pair<double, double>;

    // Two detections of one peak, each within the tolerance of it, lie up to twice the tolerance apart.
    double samePeakTh(double mz, const LabeledQuantSettings& settings) { return 2.0 * settings.mzToleranceTh(mz); }

    // The channel of `multiplet` on the peaks of `handle`, whichever channel each detection took them for: with one
    // label, the step from the lightest to the middle channel is the one from the middle to the heaviest, and
    // one heavy label shifts about as much as two medium ones.
    const FeatureHandle* onSamePeaks(const ConsensusFeature& multiplet, const FeatureHandle& handle, const LabeledQuantSettings& settings)
    {
      const FeatureHandle* nearest = nullptr;
      double distance = samePeakTh(handle.getMZ(), settings);
      for (const auto& candidate : multiplet.getFeatures())
      {
        const double d = std::fabs(candidate.getMZ() - handle.getMZ());
        if (d <= distance)
        {
          nearest = &candidate;
          distance = d;
        }
      }
      return nearest;
    }

    // How `small` fits `large`: every channel on the peaks of a channel of `large` (WITHIN); some channels on the
    // peaks of the same channel of `large` and the others in channels that `large` lacks, away from its peaks
    // (UNION: partial multiplets of one elution whose channels do not nest, such as [light, middle] and
    // [light, heavy]); NONE otherwise.
    enum class Fit
    {
      NONE,
      WITHIN,
      UNION
    };

    Fit fitOf(const ConsensusFeature& small, const ConsensusFeature& large, const LabeledQuantSettings& settings)
    {
      if (small.empty()) return Fit::NONE;
      std::size_t on_peaks = 0, same_channel = 0;
      for (const auto& handle : small.getFeatures())
      {
        const FeatureHandle* part = onSamePeaks(large, handle, settings);
        if (part != nullptr)
        {
          ++on_peaks;
          same_channel += part->getMapIndex() == handle.getMapIndex() ? 1 : 0;
          continue;
        }
        const auto& channels = large.getFeatures();
        if (std::any_of(channels.begin(), channels.end(), [&](const FeatureHandle& h) { return h.getMapIndex() == handle.getMapIndex(); }))
          return Fit::NONE;
      }
      if (on_peaks == small.size()) return Fit::WITHIN;
      return on_peaks > 0 && same_channel == on_peaks ? Fit::UNION : Fit::NONE;
    }

    // Summed peaks at `mzs` in one spectrum.
    double signalIn(const MSSpectrum& spectrum, const std::vector<double>& mzs, const LabeledQuantSettings& settings)
    {
      double sum = 0.0;
      for (double mz : mzs)
      {
        const long index = spectrum.findNearest(mz, settings.mzToleranceTh(mz));
        if (index >= 0) sum += spectrum[static_cast<std::size_t>(index)].getIntensity();
      }
      return sum;
    }

    // Whether the signal at `mzs` connects the regions a and b (a starts first) without a valley below half
    // of the smaller peak; a single spectrum below is bridged.
    bool connected(const std::vector<const MSSpectrum*>& spectra, const std::vector<double>& mzs, Extent a, Extent b, double reach,
                   const LabeledQuantSettings& settings)
    {
      if (b.first < a.first) std::swap(a, b);
      if (b.first <= a.second) return true;
      if (b.first - a.second > reach) return false;
      double peak_a = 0.0, peak_b = 0.0;
      std::vector<double> gap;
      // Sorted by retention time: only the spectra from a's start to b's end are read.
      auto first = std::lower_bound(spectra.begin(), spectra.end(), a.first, [](const MSSpectrum* s, double rt) { return s->getRT() < rt; });
      for (auto it = first; it != spectra.end() && (*it)->getRT() <= b.second; ++it)
      {
        const MSSpectrum* spectrum = *it;
        const double rt = spectrum->getRT();
        const double signal = signalIn(*spectrum, mzs, settings);
        if (rt <= a.second) peak_a = std::max(peak_a, signal);
        else if (rt >= b.first) peak_b = std::max(peak_b, signal);
        else gap.push_back(signal);
      }
      const double threshold = 0.5 * std::min(peak_a, peak_b);
      if (threshold <= 0.0) return false;
      std::size_t below = 0;
      for (double signal : gap)
      {
        below = signal < threshold ? below + 1 : 0;
        if (below > 1) return false;
      }
      return true;
    }

    void spanHulls(Feature& feature, const Extent& extent)
    {
      for (auto& hull : feature.getConvexHulls())
      {
        const auto box = hull.getBoundingBox();
        if (box.empty) continue;
        hull.setHullPoints({{extent.first, box.min_mz}, {extent.first, box.max_mz}, {extent.second, box.min_mz}, {extent.second, box.max_mz}});
      }
    }
  } // namespace

  std::size_t SplitElutionJoiner::join(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& spectra,
                                       std::map<std::uint64_t, std::uint64_t>& owner_mapping) const
  {
    const std::size_t n = multiplets.size();
    std::unordered_map<std::uint64_t, Feature*> feature_of;
    for (auto& feature : channel_features) feature_of.emplace(feature.getUniqueId(), &feature);
    std::vector<Extent> extent(n);
    const auto lookup = [&feature_of](std::uint64_t id) -> const Feature* {
      const auto it = feature_of.find(id);
      return it == feature_of.end() ? nullptr : it->second;
    };
    for (std::size_t i = 0; i < n; ++i) extent[i] = multipletRegion(multiplets[i], lookup);
    std::map<CVKey, std::vector<const MSSpectrum*>> spectra_of;
    for (const auto& spectrum : spectra) spectra_of[cvOf(spectrum)].push_back(&spectrum);
    for (auto& [cv, list] : spectra_of)
    {
      std::stable_sort(list.begin(), list.end(), [](const MSSpectrum* x, const MSSpectrum* y) { return x->getRT() < y->getRT(); });
    }

    // Stronger multiplets (more channels, then more intensity) take in the weaker ones.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    const auto total = [&multiplets](std::size_t i) {
      double sum = 0.0;
      for (const auto& handle : multiplets[i].getFeatures()) sum += handle.getIntensity();
      return sum;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return multiplets[a].size() != multiplets[b].size() ? multiplets[a].size() > multiplets[b].size() : total(a) > total(b);
    });
    std::vector<std::size_t> rank(n);
    for (std::size_t r = 0; r < n; ++r) rank[order[r]] = r;

    std::vector<std::pair<double, std::size_t>> by_mz;
    for (std::size_t i = 0; i < n; ++i)
    {
      for (const auto& handle : multiplets[i].getFeatures()) by_mz.emplace_back(handle.getMZ(), i);
    }
    std::sort(by_mz.begin(), by_mz.end());

    std::vector<bool> joined(n, false);
    std::unordered_set<std::uint64_t> moved; // channel features that moved to another multiplet
    std::size_t count = 0;
    for (std::size_t r = 0; r < n; ++r)
    {
      const std::size_t i = order[r];
      if (joined[i]) continue;
      ConsensusFeature& root = multiplets[i];
      // Candidates: the multiplets with a channel at the m/z of one of the root's.
      std::vector<std::size_t> candidates;
      for (const auto& handle : root.getFeatures())
      {
        const double t = samePeakTh(handle.getMZ(), settings_);
        auto it = std::lower_bound(by_mz.begin(), by_mz.end(), std::make_pair(handle.getMZ() - t, std::size_t(0)));
        for (; it != by_mz.end() && it->first <= handle.getMZ() + t; ++it) candidates.push_back(it->second);
      }
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      for (bool grew = true; grew;)
      {
        grew = false;
        for (std::size_t j : candidates)
        {
          const ConsensusFeature& other = multiplets[j];
          if (joined[j] || rank[j] <= r || other.getCharge() != root.getCharge() || cvOf(other) != cvOf(root)) continue;
          const Fit fit = fitOf(other, root, settings_);
          if (fit == Fit::NONE) continue;
          // The monoisotopic peaks of the shared channels, or their M+1: an elution whose monoisotopic peaks are
          // missing for a few spectra (a saturated apex) still shows its M+1 there.
          std::vector<double> mono, next;
          const double spacing = Constants::C13C12_MASSDIFF_U / std::max(1, std::abs(root.getCharge()));
          for (const auto& handle : other.getFeatures())
          {
            if (onSamePeaks(root, handle, settings_) == nullptr) continue;
            mono.push_back(handle.getMZ());
            next.push_back(handle.getMZ() + spacing);
          }
          const auto spectra_it = spectra_of.find(cvOf(root));
          if (spectra_it == spectra_of.end()) continue;
          const auto linked = [&](const std::vector<double>& mzs) {
            return connected(spectra_it->second, mzs, extent[i], extent[j], settings_.rt_typical, settings_);
          };
          if (!linked(mono) && !linked(next)) continue;
          // The same channels: the intensities of both parts of the elution add up. Channels the root lacks move to it.
          const bool same_channels = other.size() == root.size();
          ConsensusFeature::HandleSetType handles;
          for (FeatureHandle handle : root.getFeatures())
          {
            if (const FeatureHandle* part = onSamePeaks(other, handle, settings_))
            {
              if (same_channels && fit == Fit::WITHIN) handle.setIntensity(handle.getIntensity() + part->getIntensity());
              if (part->getUniqueId() != 0 && handle.getUniqueId() != 0) owner_mapping[part->getUniqueId()] = handle.getUniqueId();
              const auto feature = feature_of.find(handle.getUniqueId());
              if (feature != feature_of.end()) feature->second->setIntensity(handle.getIntensity());
            }
            handles.insert(handle);
          }
          for (const auto& handle : other.getFeatures())
          {
            if (fit == Fit::UNION && onSamePeaks(root, handle, settings_) == nullptr)
            {
              handles.insert(handle);
              moved.insert(handle.getUniqueId());
            }
          }
          root.setFeatures(handles);
          extent[i] = {std::min(extent[i].first, extent[j].first), std::max(extent[i].second, extent[j].second)};
          joined[j] = true;
          grew = true;
          ++count;
        }
      }
    }
    if (count == 0) return 0;

    ConsensusMap kept = multiplets;
    kept.clear(false);
    std::unordered_map<std::uint64_t, bool> keep_feature;
    for (std::size_t i = 0; i < n; ++i)
    {
      for (const auto& handle : multiplets[i].getFeatures())
      {
        if (moved.count(handle.getUniqueId()) > 0 && joined[i]) continue;
        keep_feature[handle.getUniqueId()] = !joined[i];
        const auto feature = feature_of.find(handle.getUniqueId());
        if (!joined[i] && feature != feature_of.end()) spanHulls(*feature->second, extent[i]);
      }
      if (!joined[i]) kept.push_back(multiplets[i]);
    }
    FeatureMap features = channel_features;
    features.clear(false);
    for (const auto& feature : channel_features)
    {
      const auto it = keep_feature.find(feature.getUniqueId());
      if (it == keep_feature.end() || it->second) features.push_back(feature);
    }
    features.updateRanges();
    channel_features = std::move(features);
    multiplets = std::move(kept);
    for (auto& [index, header] : multiplets.getColumnHeaders()) header.size = 0;
    for (const auto& multiplet : multiplets)
    {
      for (const auto& handle : multiplet.getFeatures()) ++multiplets.getColumnHeaders()[handle.getMapIndex()].size;
    }
    return count;
  }
} // namespace Zelvor
