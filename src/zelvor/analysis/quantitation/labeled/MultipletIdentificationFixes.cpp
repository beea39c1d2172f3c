/*
 * Three passes that correct how identifications sit on a run's multiplets, communicating only
 * through the map's identification lists and the "map_index" meta value. keepClosestMultiplet tags
 * each identification with the map index of its nearest channel. When one spectrum, sequence and
 * charge sits on several multiplets, it keeps only the copy nearest in ppm, then RT.
 * attachUndetectedChannelIds moves unassigned identifications onto an incomplete multiplet whose
 * feature lies at another channel's expected m/z, adding a zero-intensity handle for the
 * identified channel if none is near. dropContradictingIds sends identifications the resolver
 * rejects back to the unassigned list when others on the same multiplet fit.
 */
#include <zelvor/analysis/quantitation/labeled/MultipletIdentificationFixes.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvor
{
  void MultipletIdentificationFixes::keepClosestMultiplet(ConsensusMap& multiplets)
  {
    // Indices into the multiplets and into that multiplet's identification list, with the ppm of
    // the nearest channel and the RT distance to it.
    struct CandidateMatch
    {
      std::size_t multiplet, identification;
      double ppm, rt;
    };
    std::map<std::string, std::vector<CandidateMatch>> by_key;
    for (std::size_t i = 0; i < multiplets.size(); ++i)
    {
      auto& ids = multiplets[i].getPeptideIdentifications();
      for (std::size_t d = 0; d < ids.size(); ++d)
      {
        auto& id = ids[d];
        if (id.getHits().empty()) continue;
        const PeptideHit& hit = id.getHits().front();
        // The theoretical m/z at the hit's charge, or the identification's own m/z when the hit
        // has no charge.
        const double mz = hit.getCharge() != 0 ? hit.getSequence().getMZ(hit.getCharge()) : id.getMZ();
        // A multiplet without handles leaves best at infinity, so its candidate never beats one
        // that has handles.
        double best = std::numeric_limits<double>::infinity(), rt_distance = 0.0;
        std::uint64_t map_index = 0;
        for (const auto& handle : multiplets[i].getFeatures())
        {
          // Example: a handle at 500.000 and an m/z of 500.001 give 2 ppm.
          const double ppm = std::fabs(handle.getMZ() - mz) / handle.getMZ() * 1e6;
          if (ppm < best)
          {
            best = ppm;
            map_index = handle.getMapIndex();
            rt_distance = std::fabs(handle.getRT() - id.getRT());
          }
        }
        if (!multiplets[i].getFeatures().empty()) id.setMetaValue("map_index", map_index);
        const std::string reference = id.getSpectrumReference();
        // Identifications without a spectrum reference are never deduplicated.
        if (!reference.empty())
        {
          by_key[reference + "\t" + hit.getSequence().toString() + "\t" + std::to_string(hit.getCharge())].push_back({i, d, best, rt_distance});
        }
      }
    }
    std::size_t groups = 0;
    std::map<std::size_t, std::vector<std::size_t>> erase;
    for (const auto& [key, candidates] : by_key)
    {
      if (candidates.size() < 2) continue;
      ++groups;
      std::size_t best = 0;
      for (std::size_t c = 1; c < candidates.size(); ++c)
      {
        const auto& a = candidates[c];
        const auto& b = candidates[best];
        // Strict comparisons keep the earlier candidate on a full tie.
        if (a.ppm < b.ppm || (a.ppm == b.ppm && a.rt < b.rt)) best = c;
      }
      for (std::size_t c = 0; c < candidates.size(); ++c)
      {
        if (c != best) erase[candidates[c].multiplet].push_back(candidates[c].identification);
      }
    }
    for (auto& [multiplet, indices] : erase)
    {
      // Erasing from the highest index down keeps the lower indices valid.
      std::sort(indices.rbegin(), indices.rend());
      auto& ids = multiplets[multiplet].getPeptideIdentifications();
      for (std::size_t index : indices) ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (groups != 0)
    {
      getThreadLocalLogInfo() << groups << " spectrum match(es) were mapped onto several multiplets; each stays with the closest one." << std::endl;
    }
  }

  void MultipletIdentificationFixes::attachUndetectedChannelIds(ConsensusMap& multiplets, const FeatureMap& channel_features,
                                                        const GroupArbiterAlgorithm& resolver) const
  {
    std::map<std::uint64_t, std::size_t> owner;
    for (std::size_t i = 0; i < multiplets.size(); ++i)
    {
      for (const auto& handle : multiplets[i].getFeatures()) owner[handle.getUniqueId()] = i;
    }
    std::vector<std::pair<double, const Feature*>> by_mz;
    for (const auto& feature : channel_features) by_mz.emplace_back(feature.getMZ(), &feature);
    std::sort(by_mz.begin(), by_mz.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double rt_tolerance = settings_.id_rt_tolerance;
    // Identification tolerance, which is separate from the detection's mzToleranceTh.
    const auto tol = [this](double mz) { return settings_.idMzToleranceTh(mz); };

    std::size_t attached = 0;
    PeptideIdentificationList stayed;
    for (auto& id : multiplets.getUnassignedPeptideIdentifications())
    {
      if (id.getHits().empty() || id.getHits().front().getCharge() == 0)
      {
        stayed.push_back(std::move(id));
        continue;
      }
      const PeptideHit& hit = id.getHits().front();
      int own = -1;
      // own receives the channel of the identified sequence. If it stays negative, the loop below
      // never runs and the identification stays unassigned.
      const std::vector<double> expected = resolver.expectedChannelMZs(hit.getSequence(), hit.getCharge(), own);
      const CVKey cv = cvOf(id);
      const Feature* best = nullptr;
      std::size_t best_channel = 0;
      double best_distance = std::numeric_limits<double>::max();
      for (std::size_t k = 0; own >= 0 && k < expected.size(); ++k)
      {
        // Only partners in other channels are searched; the identified channel itself is what the
        // detection missed.
        if (static_cast<int>(k) == own) continue;
        const double t = tol(expected[k]);
        auto it = std::lower_bound(by_mz.begin(), by_mz.end(), expected[k] - t, [](const auto& e, double v) { return e.first < v; });
        for (; it != by_mz.end() && it->first <= expected[k] + t; ++it)
        {
          const Feature& feature = *it->second;
          if (feature.getCharge() != hit.getCharge() || cvOf(feature) != cv) continue;
          // The feature's RT is widened by its hull boxes, then by rt_tolerance on both sides.
          double rt_low = feature.getRT(), rt_high = feature.getRT();
          for (const auto& hull : feature.getConvexHulls())
          {
            const auto box = hull.getBoundingBox();
            if (box.empty) continue;
            rt_low = std::min(rt_low, box.min_rt);
            rt_high = std::max(rt_high, box.max_rt);
          }
          if (id.getRT() < rt_low - rt_tolerance || id.getRT() > rt_high + rt_tolerance) continue;
          const auto multiplet = owner.find(feature.getUniqueId());
          // Features that belong to no multiplet cannot take the identification.
          if (multiplet == owner.end()) continue;
          std::size_t valid = 0;
          // Only handles with a nonzero unique id count. A multiplet with channelCount of them is
          // complete and is skipped.
          for (const auto& handle : multiplets[multiplet->second].getFeatures()) valid += handle.getUniqueId() != 0 ? 1 : 0;
          if (valid >= channels_.channelCount()) continue;
          const double distance = std::fabs(feature.getMZ() - expected[k]);
          // The nearest match to its expected m/z wins over all channels and candidates.
          if (distance < best_distance)
          {
            best_distance = distance;
            best = &feature;
            best_channel = k;
          }
        }
      }
      if (best == nullptr)
      {
        stayed.push_back(std::move(id));
        continue;
      }
      ConsensusFeature& target = multiplets[owner.at(best->getUniqueId())];
      // A single-channel multiplet cannot know its channel from the data: the identification names it.
      if (target.size() == 1 && target.getFeatures().begin()->getMapIndex() != best_channel)
      {
        FeatureHandle handle = *target.getFeatures().begin();
        handle.setMapIndex(best_channel);
        target.setFeatures({handle});
      }
      // Any handle within the tolerance of the identified channel's expected m/z counts as that
      // channel being present.
      const double own_mz = expected[static_cast<std::size_t>(own)];
      bool has_own = false;
      for (const auto& handle : target.getFeatures()) has_own = has_own || std::fabs(handle.getMZ() - own_mz) <= tol(own_mz);
      if (!has_own)
      {
        // The identified channel joins with its own channel number; the detected handles keep theirs.
        target.insert(FeatureHandle(static_cast<std::uint64_t>(own), 0, target.getRT(), own_mz, 0.0, hit.getCharge()));
        // The multiplet m/z is reset to its lowest handle, since the new handle may lie below all
        // others.
        double lowest = std::numeric_limits<double>::max();
        for (const auto& handle : target.getFeatures()) lowest = std::min(lowest, handle.getMZ());
        target.setMZ(lowest);
      }
      id.setMetaValue("map_index", 0);
      target.getPeptideIdentifications().push_back(std::move(id));
      ++attached;
    }
    // Every identification either went into stayed or onto a multiplet, so this replaces the whole
    // unassigned list.
    multiplets.setUnassignedPeptideIdentifications(stayed);
    if (attached != 0)
    {
      getThreadLocalLogInfo() << attached
                              << " identification(s) of channels the detection did not find were attached to the multiplet of their peptide, "
                                 "detected in another channel."
                              << std::endl;
    }
  }

  void MultipletIdentificationFixes::dropContradictingIds(ConsensusMap& multiplets, const GroupArbiterAlgorithm& resolver)
  {
    std::size_t dropped = 0;
    for (auto& multiplet : multiplets)
    {
      auto& ids = multiplet.getPeptideIdentifications();
      // With fewer than two identifications there is no other one to fit.
      if (ids.size() < 2) continue;
      // One flag per identification, read by the same index d below.
      const std::vector<bool> fits = resolver.checkIdentifications(multiplet);
      const bool some = std::find(fits.begin(), fits.end(), true) != fits.end();
      const bool all = std::find(fits.begin(), fits.end(), false) == fits.end();
      // Multiplets where none or all identifications fit are left untouched.
      if (!some || all) continue;
      PeptideIdentificationList kept;
      for (std::size_t d = 0; d < ids.size(); ++d)
      {
        if (fits[d])
        {
          kept.push_back(std::move(ids[d]));
          continue;
        }
        // The tag only describes placement on a multiplet, so it is removed from unassigned
        // identifications.
        ids[d].removeMetaValue("map_index");
        multiplets.getUnassignedPeptideIdentifications().push_back(std::move(ids[d]));
        ++dropped;
      }
      ids = std::move(kept);
    }
    if (dropped != 0)
    {
      getThreadLocalLogInfo() << dropped
                              << " identification(s) contradict the labels of the multiplet they were mapped onto, which another identification on "
                                 "it fits; they are not used for quantification."
                              << std::endl;
    }
  }
} // namespace Zelvor
