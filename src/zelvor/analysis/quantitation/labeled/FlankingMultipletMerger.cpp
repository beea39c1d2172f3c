/*
 * Merges partial multiplets into a larger multiplet of the same peptide that flanks them, then
 * builds one channel feature per handle of the remaining multiplets. A partial must share charge
 * and CV with its target and overlap it in RT. Each of its handles must also lie within m/z
 * tolerance of one of the target's handles. Handle ids of merged partials are mapped to the final
 * owning handle, and remapBlacklistOwners applies that mapping to blacklist peaks afterwards.
 */
#include <zelvor/analysis/quantitation/labeled/FlankingMultipletMerger.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // A channel feature spanning its multiplet's elution region [extent] over the m/z range of each of its hulls.
    Feature channelFeature(const FeatureHandle& handle, const CVKey& cv, const std::pair<double, double>& extent,
                           const std::unordered_map<std::uint64_t, const Feature*>& feature_of)
    {
      Feature feature;
      feature.setUniqueId(handle.getUniqueId());
      feature.setRT(handle.getRT());
      feature.setMZ(handle.getMZ());
      feature.setCharge(handle.getCharge());
      feature.setIntensity(handle.getIntensity());
      // The CV is stored only when the multiplet has one.
      if (cv) feature.setMetaValue(MS1LabelKeys::FAIMS_CV, *cv);
      const auto [low, high] = extent;
      const auto rectangle = [low = low, high = high](double min_mz, double max_mz) {
        ConvexHull2D hull;
        hull.setHullPoints({{low, min_mz}, {low, max_mz}, {high, min_mz}, {high, max_mz}});
        return hull;
      };
      // One rectangle per hull of the detected feature, each spanning the multiplet's RT extent
      // over that hull's m/z range.
      const auto it = feature_of.find(handle.getUniqueId());
      if (it != feature_of.end() && !it->second->getConvexHulls().empty())
      {
        for (const auto& hull : it->second->getConvexHulls())
        {
          const auto box = hull.getBoundingBox();
          feature.getConvexHulls().push_back(rectangle(box.min_mz, box.max_mz));
        }
      }
      else
      {
        // Without a detected feature or hulls, the fallback is a rectangle with zero m/z width at
        // the handle's m/z.
        feature.getConvexHulls().push_back(rectangle(handle.getMZ(), handle.getMZ()));
      }
      return feature;
    }
  } // namespace

  bool FlankingMultipletMerger::mzWithinTolerance_(const FeatureHandle& a, const FeatureHandle& b) const
  {
    // The tolerance comes from the first handle's m/z.
    return std::fabs(a.getMZ() - b.getMZ()) <= settings_.mzToleranceTh(a.getMZ());
  }

  FeatureMap FlankingMultipletMerger::merge(ConsensusMap& multiplets, const FeatureMap& detected,
                                                           std::map<std::uint64_t, std::uint64_t>& owner_mapping) const
  {
    owner_mapping.clear();
    std::unordered_map<std::uint64_t, const Feature*> feature_of;
    // Pointers into detected, which must outlive this call.
    for (const auto& feature : detected) feature_of.emplace(feature.getUniqueId(), &feature);
    // Only the RT bounds of the non-empty boxes are widened, and only those are read below.
    const auto hullBox = [](const Feature& feature) {
      ConvexHull2D::BoundingBox all;
      for (const auto& hull : feature.getConvexHulls())
      {
        const auto box = hull.getBoundingBox();
        if (box.empty) continue;
        if (all.empty)
        {
          all = box;
          continue;
        }
        all.min_rt = std::min(all.min_rt, box.min_rt);
        all.max_rt = std::max(all.max_rt, box.max_rt);
      }
      return all;
    };

    const std::size_t n = multiplets.size();
    std::vector<std::pair<double, double>> extent(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      // Each extent starts at the consensus RT and widens to cover its handles' hulls.
      extent[i] = {multiplets[i].getRT(), multiplets[i].getRT()};
      for (const auto& handle : multiplets[i].getFeatures())
      {
        const auto it = feature_of.find(handle.getUniqueId());
        if (it == feature_of.end() || it->second->getConvexHulls().empty()) continue;
        const auto box = hullBox(*it->second);
        if (box.empty) continue;
        extent[i].first = std::min(extent[i].first, box.min_rt);
        extent[i].second = std::max(extent[i].second, box.max_rt);
      }
    }
    // Slack on each side when testing whether two extents overlap.
    const double h = 0.5 * settings_.rt_typical;
    std::vector<std::pair<double, std::size_t>> by_mz;
    for (std::size_t i = 0; i < n; ++i)
    {
      for (const auto& handle : multiplets[i].getFeatures()) by_mz.emplace_back(handle.getMZ(), i);
    }
    // Sorting one entry per handle by m/z lets lower_bound find the candidates near a given m/z.
    std::stable_sort(by_mz.begin(), by_mz.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::optional<std::size_t>> target(n);
    const auto centre = [&extent](std::size_t i) { return (extent[i].first + extent[i].second) / 2; };
    for (std::size_t i = 0; i < n; ++i)
    {
      const ConsensusFeature& m = multiplets[i];
      // A multiplet that already has every channel is not partial.
      if (m.empty() || m.size() >= channels_.channelCount()) continue;
      // The first handle anchors the search, so a candidate must have a handle within tolerance of
      // it.
      const FeatureHandle& a = *m.getFeatures().begin();
      const double t = settings_.mzToleranceTh(a.getMZ());
      auto it = std::lower_bound(by_mz.begin(), by_mz.end(), a.getMZ() - t, [](const auto& e, double v) { return e.first < v; });
      for (; it != by_mz.end() && it->first <= a.getMZ() + t; ++it)
      {
        const std::size_t j = it->second;
        const ConsensusFeature& candidate = multiplets[j];
        if (candidate.size() <= m.size() || candidate.getCharge() != m.getCharge() || cvOf(candidate) != cvOf(m)) continue;
        // Example: i [10, 20] and j [21, 30] with h = 2 overlap, since 10 <= 32 and 19 <= 20.
        if (!(extent[i].first <= extent[j].second + h && extent[j].first - h <= extent[i].second)) continue;
        bool covered = true;
        for (const auto& handle : m.getFeatures())
        {
          covered = covered && std::any_of(candidate.getFeatures().begin(), candidate.getFeatures().end(),
                                           [&](const FeatureHandle& other) { return mzWithinTolerance_(handle, other); });
        }
        if (!covered) continue;
        // The largest candidate wins, and among equal sizes the one whose RT centre is closest
        // wins. Since comparisons are strict, a candidate seen again through another handle does
        // not replace an equal choice.
        if (!target[i] || candidate.size() > multiplets[*target[i]].size() ||
            (candidate.size() == multiplets[*target[i]].size() && std::fabs(centre(j) - centre(i)) < std::fabs(centre(*target[i]) - centre(i))))
        {
          target[i] = j;
        }
      }
    }

    std::size_t merged = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
      if (!target[i]) continue;
      // A target is always strictly larger than its source, so following targets ends. Partials
      // are merged into the root's extent so its channel features cover them.
      std::size_t root = *target[i];
      while (target[root]) root = *target[root];
      extent[root].first = std::min(extent[root].first, extent[i].first);
      extent[root].second = std::max(extent[root].second, extent[i].second);
      ++merged;
    }
    for (std::size_t i = 0; i < n; ++i)
    {
      if (!target[i]) continue;
      // Each handle maps to the m/z-nearest handle of its direct target within tolerance. Handles
      // with id 0 are skipped.
      const ConsensusFeature& into = multiplets[*target[i]];
      for (const auto& a : multiplets[i].getFeatures())
      {
        const FeatureHandle* best = nullptr;
        double best_distance = std::numeric_limits<double>::infinity();
        for (const auto& b : into.getFeatures())
        {
          const double d = std::fabs(a.getMZ() - b.getMZ());
          if (d <= settings_.mzToleranceTh(a.getMZ()) && d < best_distance)
          {
            best_distance = d;
            best = &b;
          }
        }
        if (best != nullptr && a.getUniqueId() != 0 && best->getUniqueId() != 0) owner_mapping[a.getUniqueId()] = best->getUniqueId();
      }
    }
    // Resolves chains so each key points to its final owner. Example: a→b and b→c become a→c. The
    // walk stops if it comes back to the key.
    for (auto& [from, to] : owner_mapping)
    {
      for (auto next = owner_mapping.find(to); next != owner_mapping.end() && next->first != from; next = owner_mapping.find(to)) to = next->second;
    }

    FeatureMap channel_features;
    // The result is built from a copy of the map so its remaining data carries over; only unmerged
    // multiplets are pushed back.
    ConsensusMap kept = multiplets;
    kept.clear(false);
    for (std::size_t i = 0; i < n; ++i)
    {
      if (target[i]) continue;
      const ConsensusFeature& m = multiplets[i];
      for (const auto& handle : m.getFeatures()) channel_features.push_back(channelFeature(handle, cvOf(m), extent[i], feature_of));
      kept.push_back(m);
    }
    multiplets = std::move(kept);
    // Column header sizes are recounted from the surviving handles.
    for (auto& [index, header] : multiplets.getColumnHeaders()) header.size = 0;
    for (const auto& m : multiplets)
    {
      for (const auto& handle : m.getFeatures()) ++multiplets.getColumnHeaders()[handle.getMapIndex()].size;
    }
    channel_features.updateRanges();
    if (merged != 0)
    {
      getThreadLocalLogInfo() << merged << " partial multiplet(s) flank a larger multiplet of the same peptide and were merged into it." << std::endl;
    }
    return channel_features;
  }

  void FlankingMultipletMerger::remapBlacklistOwners(MSExperiment& blacklist, const std::map<std::uint64_t, std::uint64_t>& owner_mapping)
  {
    // Nothing to remap without a mapping or without owner data in the blacklist.
    if (owner_mapping.empty() || !GroupArbiterAlgorithm::hasBlacklistOwners(blacklist)) return;
    for (auto& spectrum : blacklist.getSpectra())
    {
      std::vector<std::uint64_t> owners;
      bool changed = false;
      for (std::size_t p = 0; p < spectrum.size(); ++p)
      {
        std::uint64_t owner = GroupArbiterAlgorithm::blacklistOwner(spectrum, p);
        const auto it = owner_mapping.find(owner);
        if (it != owner_mapping.end())
        {
          owner = it->second;
          changed = true;
        }
        owners.push_back(owner);
      }
      // Owners are written back only for spectra in which at least one peak's owner was replaced.
      if (changed) GroupArbiterAlgorithm::setBlacklistOwners(spectrum, owners);
    }
  }
} // namespace Zelvor
