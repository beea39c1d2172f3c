/*
 * Joins partial multiplets into an identified partial multiplet of the same peptide when they sit
 * on its unoccupied channels. join indexes handles by the multiplet holding them and features by
 * id and m/z, then walks the multiplets in order. For each one, prepareTarget takes an identified,
 * incomplete multiplet and the channel m/zs of its best hit. findCandidates picks at most one
 * multiplet per free channel, remeasure re-measures channels against the most intense one and
 * drops candidates that fail, and joinInto merges what is left. All targets share the processed,
 * removed and rejected state, and dropJoined compacts the map only after the loop, so multiplet
 * indices stay valid throughout.
 */
#include <zelvor/analysis/quantitation/labeled/IdentifiedChannelJoiner.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Least number of spectra with paired peaks a re-measured channel needs; below it, the
    // channel's candidate (or the candidate holding the reference) is rejected.
    constexpr std::size_t MIN_PAIRED_SPECTRA = 6;

    struct RTRange
    {
      double start, end;
    };

    // The span covers every non-empty convex-hull bounding box; a feature with no usable hull
    // gives the point range at its own RT. The first box replaces the seed instead of widening it,
    // so the feature's RT need not lie inside the range.
    RTRange rtRange(const Feature& feature)
    {
      RTRange range{feature.getRT(), feature.getRT()};
      bool first = true;
      for (const auto& hull : feature.getConvexHulls())
      {
        const auto box = hull.getBoundingBox();
        if (box.empty) continue;
        range.start = first ? box.min_rt : std::min(range.start, box.min_rt);
        range.end = first ? box.max_rt : std::max(range.end, box.max_rt);
        first = false;
      }
      return range;
    }

    // Whether a hit's score is strictly better than another's by its identification's orientation.
    bool better(double score, double than, bool higher_better)
    {
      // A NaN score never counts as better, so it cannot replace an earlier best.
      if (std::isnan(score)) return false;
      return higher_better ? score > than : score < than;
    }
  } // namespace

  // The joining of one map: the look-ups and the state its steps share.
  struct IdentifiedChannelJoiner::Join
  {
    const LabeledQuantSettings& settings;
    const LabelChannelTable& channels;
    const ChannelMeasurer& measurer;
    ConsensusMap& multiplets;
    const GroupArbiterAlgorithm& resolver;
    const MSExperiment& spectra;
    const MSExperiment& blacklist;
    // Handle unique id -> index of the multiplet holding it; with duplicate ids the first
    // multiplet wins.
    std::unordered_map<std::uint64_t, std::size_t> holder;
    // Feature unique id -> detected feature, used to reach a handle's hulls and RT span for
    // re-measurement.
    std::unordered_map<std::uint64_t, const Feature*> feature_of;
    // Features sorted by m/z, so findCandidates can binary-search each expected channel's
    // tolerance window.
    std::vector<std::pair<double, const Feature*>> by_mz;
    double rt_tolerance = 0.0;
    // Whether the blacklist carries owner ids; without them no peak is treated as forbidden.
    bool owners = false;
    // processed: a target that joined, or a multiplet joined into one; removed: joined, to be
    // dropped by dropJoined. Both use the multiplet indices from before compaction.
    std::vector<bool> processed, removed;
    // Target/candidate pairs that failed re-measurement, stored as (smaller, larger) index so
    // order does not matter; such a pair is never proposed again.
    std::set<std::pair<std::size_t, std::size_t>> rejected;
    // Number of multiplets joined into others; zero makes dropJoined skip compaction.
    std::size_t joined = 0;

    // The identified partial multiplet i and the channels of its best identification.
    struct Target
    {
      std::size_t i = 0;
      // Channel m/zs from the resolver for the best hit, indexed by channel; channelOf assigns
      // handles to channels against these.
      std::vector<double> expected;
      // Per-channel lower-isotope allowance passed to the measurer.
      std::vector<double> allowances;
      int charge = 0;
      double rt = 0.0;
      AASequence stripped;
      CVKey cv;
      // Channels covered by the target, then also by each accepted candidate as findCandidates
      // marks them.
      std::vector<bool> occupied;
    };

    // Throws ElementNotFound when a handle's id has no detected feature, since re-measurement
    // needs that feature's hulls.
    const Feature& featureOf(std::uint64_t id) const
    {
      const auto it = feature_of.find(id);
      if (it == feature_of.end())
      {
        throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "channel feature " + std::to_string(id) + " of a multiplet");
      }
      return *it->second;
    }

    // Counts handles with a nonzero unique id; a multiplet with as many as the table has channels
    // is complete, and is neither a target nor a candidate.
    static std::size_t detected(const ConsensusFeature& m)
    {
      std::size_t n = 0;
      for (const auto& h : m.getFeatures()) n += h.getUniqueId() != 0 ? 1 : 0;
      return n;
    }

    // Returns the first expected channel whose tolerance window holds mz, so where windows overlap
    // the lower index wins; nullopt when mz fits none.
    std::optional<std::size_t> channelOf(double mz, const std::vector<double>& expected) const
    {
      for (std::size_t c = 0; c < expected.size(); ++c)
      {
        if (std::fabs(mz - expected[c]) <= settings.mzToleranceTh(expected[c])) return c;
      }
      return std::nullopt;
    }

    // False when multiplet i is no identified partial multiplet whose channels all lie on its peptide's.
    bool prepareTarget(std::size_t i, Target& t) const
    {
      const ConsensusFeature& target = multiplets[i];
      // Multiplets already handled, unidentified or complete are never targets.
      if (processed[i] || target.getPeptideIdentifications().empty() || detected(target) >= channels.channelCount()) return false;
      const PeptideIdentification* best = nullptr;
      for (const auto& id : target.getPeptideIdentifications())
      {
        // Only identifications whose top hit has a charge can give channel m/zs; the best of these
        // by top-hit score becomes the target's identification.
        if (id.getHits().empty() || id.getHits().front().getCharge() == 0) continue;
        if (best == nullptr || better(id.getHits().front().getScore(), best->getHits().front().getScore(), id.isHigherScoreBetter())) best = &id;
      }
      if (best == nullptr) return false;
      const PeptideHit& hit = best->getHits().front();
      int own = -1;
      t.i = i;
      t.expected = resolver.expectedChannelMZs(hit.getSequence(), hit.getCharge(), own);
      if (t.expected.empty()) return false;
      t.allowances = measurer.lowerIsotopeAllowances(resolver, hit);
      t.charge = hit.getCharge();
      // Candidates must elute around the identification's RT, not the multiplet's.
      t.rt = best->getRT();
      t.stripped = channels.unlabeledSequence(hit);
      t.cv = cvOf(target);
      t.occupied.assign(t.expected.size(), false);
      // Every existing handle must land on an expected channel; one that fits none disqualifies
      // the target, and this is what lets joinInto dereference channelOf for the target's handles.
      for (const auto& handle : target.getFeatures())
      {
        const auto c = channelOf(handle.getMZ(), t.expected);
        if (!c) return false;
        t.occupied[*c] = true;
      }
      return true;
    }

    // Partial multiplets on the target's free channels, eluting at its identification, of its peptide or unidentified.
    std::vector<std::size_t> findCandidates(Target& t) const
    {
      const std::size_t i = t.i;
      const auto& expected = t.expected;
      auto& occupied = t.occupied;
      const int charge = t.charge;
      const double rt = t.rt;
      const CVKey& cv = t.cv;
      const AASequence& stripped = t.stripped;

      // An unidentified candidate passes, since the loop has nothing to check. An identified one
      // fits only if every identification has a charged top hit with the same charge, stripped
      // sequence and channel count, and each of its channel m/zs lies within tolerance of the
      // target's.
      const auto fitsPeptide = [&](const ConsensusFeature& candidate) {
        for (const auto& id : candidate.getPeptideIdentifications())
        {
          if (id.getHits().empty() || id.getHits().front().getCharge() == 0) return false;
          const PeptideHit& other = id.getHits().front();
          int other_own = -1;
          const auto other_expected = resolver.expectedChannelMZs(other.getSequence(), other.getCharge(), other_own);
          if (other_expected.size() != expected.size() || other.getCharge() != charge || channels.unlabeledSequence(other) != stripped) return false;
          for (std::size_t c = 0; c < expected.size(); ++c)
          {
            if (std::fabs(other_expected[c] - expected[c]) > settings.mzToleranceTh(expected[c])) return false;
          }
        }
        return true;
      };

      std::vector<std::size_t> candidates;
      // Channels are visited in increasing index, and each winner marks all its channels occupied,
      // so candidates never share a channel. Example: with three channels and only channel 0
      // occupied, a winner for channel 1 holding handles on channels 1 and 2 leaves nothing to
      // search for channel 2.
      for (std::size_t c = 0; c < expected.size(); ++c)
      {
        if (occupied[c]) continue;
        const double tol = settings.mzToleranceTh(expected[c]);
        std::optional<std::size_t> winner;
        double winner_distance = std::numeric_limits<double>::infinity();
        // Starts at the first feature whose m/z reaches the window's low edge; the loop stops past
        // the high edge.
        auto it = std::lower_bound(by_mz.begin(), by_mz.end(), expected[c] - tol, [](const auto& e, double v) { return e.first < v; });
        for (; it != by_mz.end() && it->first <= expected[c] + tol; ++it)
        {
          const Feature& feature = *it->second;
          if (feature.getCharge() != charge || cvOf(feature) != cv) continue;
          const RTRange range = rtRange(feature);
          // The identification RT must fall inside the feature's span, widened by id_rt_tolerance
          // on both sides.
          if (rt < range.start - rt_tolerance || rt > range.end + rt_tolerance) continue;
          const auto owner = holder.find(feature.getUniqueId());
          // Features held by no multiplet cannot be joined.
          if (owner == holder.end()) continue;
          const std::size_t j = owner->second;
          // processed excludes targets that already joined; a target that found nothing stays
          // eligible as a candidate for later targets.
          if (j == i || processed[j] || rejected.count({std::min(i, j), std::max(i, j)}) > 0) continue;
          if (std::find(candidates.begin(), candidates.end(), j) != candidates.end()) continue;
          if (detected(multiplets[j]) >= channels.channelCount()) continue;
          // Every handle of j must map to a channel that is still free; otherwise j would overlap
          // the target or an earlier candidate.
          bool free_channels = true;
          for (const auto& handle : multiplets[j].getFeatures())
          {
            const auto hc = channelOf(handle.getMZ(), expected);
            free_channels = free_channels && hc && !occupied[*hc];
          }
          if (!free_channels || !fitsPeptide(multiplets[j])) continue;
          // Among qualifying features, the one closest in m/z to the channel wins; on a tie the
          // first in m/z order is kept.
          const double distance = std::fabs(feature.getMZ() - expected[c]);
          if (distance < winner_distance)
          {
            winner_distance = distance;
            winner = j;
          }
        }
        if (!winner) continue;
        // The dereference holds because free_channels checked every handle of the winner.
        for (const auto& handle : multiplets[*winner].getFeatures()) occupied[*channelOf(handle.getMZ(), expected)] = true;
        candidates.push_back(*winner);
      }
      return candidates;
    }

    // Re-measures the channels outside the most intense one's group over common spectra; drops candidates
    // that fail. Returns the new values by handle id.
    std::unordered_map<std::uint64_t, double> remeasure(const Target& t, std::vector<std::size_t>& candidates)
    {
      const std::size_t i = t.i;
      const auto& expected = t.expected;
      const auto& allowances = t.allowances;
      const CVKey& cv = t.cv;
      const ConsensusFeature& target = multiplets[i];
      std::unordered_map<std::uint64_t, double> values;
      // Each round re-measures against the current candidate set. A failure removes one candidate
      // and the round repeats, until one round passes or no candidate is left.
      while (!candidates.empty())
      {
        struct Collected
        {
          FeatureHandle handle;
          std::size_t group;
        };
        std::vector<Collected> collected;
        // Group 0 is the target's handles; group k+1 is the handles of candidates[k].
        for (const auto& handle : target.getFeatures()) collected.push_back({handle, 0});
        for (std::size_t k = 0; k < candidates.size(); ++k)
        {
          for (const auto& handle : multiplets[candidates[k]].getFeatures()) collected.push_back({handle, k + 1});
        }
        std::vector<double> channel_mzs;
        for (const auto& c : collected) channel_mzs.push_back(c.handle.getMZ());
        std::size_t reference = 0;
        // The reference is the most intense handle; on equal intensity the earliest collected
        // wins, so target handles win ties.
        for (std::size_t h = 1; h < collected.size(); ++h)
        {
          if (collected[h].handle.getIntensity() > collected[reference].handle.getIntensity()) reference = h;
        }
        const Feature& reference_feature = featureOf(collected[reference].handle.getUniqueId());
        values.clear();
        std::optional<std::size_t> reject;
        for (const auto& c : collected)
        {
          // Handles in the reference's group are not re-measured and keep their intensity.
          if (c.group == collected[reference].group) continue;
          const Feature& feature = featureOf(c.handle.getUniqueId());
          // Measured over the union of the reference's and this channel's RT spans, with as many
          // isotopes as the smaller hull count.
          const RTRange a = rtRange(reference_feature), b = rtRange(feature);
          const std::size_t isotopes = std::min(reference_feature.getConvexHulls().size(), feature.getConvexHulls().size());
          const auto channel = channelOf(c.handle.getMZ(), expected);
          // Channels without an allowance entry fall back to 0.3.
          const double allowance = channel && *channel < allowances.size() ? allowances[*channel] : 0.3;
          const std::uint64_t own_id = c.handle.getUniqueId();
          // When owners are present, a peak reserved by any other handle id is excluded; unowned
          // peaks and the handle's own stay usable.
          const ForbiddenPeakTest forbidden = [owners = owners, own_id](const MSSpectrum& spectrum, std::size_t index) {
            if (!owners) return false;
            const std::uint64_t owner = GroupArbiterAlgorithm::blacklistOwner(spectrum, index);
            return owner != 0 && owner != own_id;
          };
          const ChannelMeasurement m = measurer.measureChannel(spectra, blacklist, forbidden, cv, std::min(a.start, b.start), std::max(a.end, b.end),
                                                       c.handle.getMZ(), c.handle.getCharge(), channel_mzs, isotopes,
                                                       collected[reference].handle.getMZ(), collected[reference].handle.getIntensity(), allowance, false);
          // A value counts only if it is positive and backed by at least MIN_PAIRED_SPECTRA paired
          // spectra.
          if (m.value > 0 && m.paired_spectra >= MIN_PAIRED_SPECTRA)
          {
            values[own_id] = m.value;
            continue;
          }
          // A failing candidate handle rejects its own candidate. A failing target handle means
          // the reference lies in a candidate, and that candidate is rejected instead. Example:
          // candidates {5, 9}, reference on the target, a group-2 handle fails: *reject is 2, so
          // multiplet 9 is recorded and erased.
          reject = c.group != 0 ? c.group : collected[reference].group;
          break;
        }
        // No failure: values hold this round's measurements for every handle outside the reference
        // group.
        if (!reject) break;
        const std::size_t j = candidates[*reject - 1];
        rejected.insert({std::min(i, j), std::max(i, j)});
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*reject - 1));
      }
      return values;
    }

    // Join; every handle keeps its real channel as map index.
    void joinInto(const Target& t, const std::vector<std::size_t>& candidates, const std::unordered_map<std::uint64_t, double>& values)
    {
      const std::size_t i = t.i;
      const auto& expected = t.expected;
      ConsensusFeature& target = multiplets[i];
      // Target handles come first, then each candidate's in candidate order.
      std::vector<FeatureHandle> handles(target.getFeatures().begin(), target.getFeatures().end());
      for (std::size_t j : candidates)
      {
        handles.insert(handles.end(), multiplets[j].getFeatures().begin(), multiplets[j].getFeatures().end());
        for (auto& id : multiplets[j].getPeptideIdentifications())
        {
          // Moved identifications are tagged with map index 0 before being appended to the target.
          id.setMetaValue("map_index", 0);
          target.getPeptideIdentifications().push_back(std::move(id));
        }
        multiplets[j].getPeptideIdentifications().clear();
        // Joined multiplets stay in the map, marked removed, until dropJoined.
        processed[j] = removed[j] = true;
        ++joined;
      }
      processed[i] = true;
      ConsensusFeature::HandleSetType joined_handles;
      for (auto& handle : handles)
      {
        const auto value = values.find(handle.getUniqueId());
        // Only re-measured handles change intensity; the reference group keeps its own.
        if (value != values.end()) handle.setIntensity(static_cast<float>(value->second));
        // prepareTarget and findCandidates checked that every handle maps to a channel, so this
        // dereference holds; the channel index becomes the map index.
        handle.setMapIndex(*channelOf(handle.getMZ(), expected));
        joined_handles.insert(handle);
      }
      target.setFeatures(joined_handles);
      // The consensus m/z and intensity come from the lowest-m/z handle, after any re-measured
      // intensity has been applied.
      const auto lowest = std::min_element(handles.begin(), handles.end(), [](const auto& x, const auto& y) { return x.getMZ() < y.getMZ(); });
      target.setMZ(lowest->getMZ());
      target.setIntensity(lowest->getIntensity());
    }

    void dropJoined()
    {
      if (joined > 0)
      {
        ConsensusMap kept_map = multiplets;
        kept_map.clear(false);
        for (std::size_t i = 0; i < multiplets.size(); ++i)
        {
          // Only multiplets not marked removed are moved into the kept map.
          if (!removed[i]) kept_map.push_back(std::move(multiplets[i]));
        }
        multiplets = std::move(kept_map);
        // Column sizes are recounted from the surviving handles' map indices, which joinInto set
        // to channel indices.
        for (auto& [index, header] : multiplets.getColumnHeaders()) header.size = 0;
        for (const auto& m : multiplets)
        {
          for (const auto& handle : m.getFeatures()) ++multiplets.getColumnHeaders()[handle.getMapIndex()].size;
        }
      }
      if (joined + rejected.size() != 0)
      {
        getThreadLocalLogInfo() << joined << " partial multiplet(s) were found to be other channels of an identified partial multiplet and were "
                                << "joined to it, re-measured over common spectra; " << rejected.size() << " such candidate(s) were not joined (fewer than "
                                << MIN_PAIRED_SPECTRA << " spectra with paired peaks, or a re-measured channel without a value)." << std::endl;
      }
    }
  };

  void IdentifiedChannelJoiner::join(ConsensusMap& multiplets, const FeatureMap& features, const GroupArbiterAlgorithm& resolver, const MSExperiment& spectra,
                                     const MSExperiment& blacklist) const
  {
    Join run{settings_, channels_, measurer_, multiplets, resolver, spectra, blacklist};
    // holder records the original positions, which stay valid during the loop because removal
    // waits until dropJoined.
    for (std::size_t i = 0; i < multiplets.size(); ++i)
    {
      for (const auto& handle : multiplets[i].getFeatures()) run.holder.emplace(handle.getUniqueId(), i);
    }
    for (const auto& feature : features)
    {
      run.feature_of.emplace(feature.getUniqueId(), &feature);
      run.by_mz.emplace_back(feature.getMZ(), &feature);
    }
    // Stable sorting keeps input order among equal m/z, which decides ties in findCandidates.
    std::stable_sort(run.by_mz.begin(), run.by_mz.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    run.rt_tolerance = settings_.id_rt_tolerance;
    run.owners = GroupArbiterAlgorithm::hasBlacklistOwners(blacklist);
    run.processed.assign(multiplets.size(), false);
    run.removed.assign(multiplets.size(), false);
    // Targets are taken in map order; a multiplet already joined into an earlier target is
    // processed and skipped here.
    for (std::size_t i = 0; i < multiplets.size(); ++i)
    {
      Join::Target target;
      if (!run.prepareTarget(i, target)) continue;
      std::vector<std::size_t> candidates = run.findCandidates(target);
      if (candidates.empty()) continue;
      const auto values = run.remeasure(target, candidates);
      // remeasure may have rejected every candidate.
      if (candidates.empty()) continue;
      run.joinInto(target, candidates, values);
    }
    run.dropJoined();
  }
} // namespace Zelvor
