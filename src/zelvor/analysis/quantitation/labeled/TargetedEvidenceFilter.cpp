/*
 * Takes the handles of targeted runs out of consensus features when such a run contributes fewer
 * handles than there are channels, and puts them back later. removeIncomplete groups a feature's
 * handles by the base name of the file in their column header. It only looks at runs listed in the
 * feature's targeted-runs meta value, and records the dropped handles together with the feature's
 * index. restore re-inserts them by those indices, so the map must keep its feature order and size
 * between the two calls.
 */
#include <zelvor/analysis/quantitation/labeled/TargetedEvidenceFilter.h>

#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace Zelvor
{
  TargetedEvidenceFilter::RemovedHandles TargetedEvidenceFilter::removeIncomplete(ConsensusMap& map, std::size_t channel_count)
  {
    RemovedHandles removed;
    std::size_t count = 0;
    for (std::size_t i = 0; i < map.size(); ++i)
    {
      ConsensusFeature& feature = map[i];
      // Features without the targeted-runs meta value are never touched.
      if (!feature.metaValueExists(MS1LabelKeys::TARGETED_RUNS)) continue;
      const auto runs = feature.getMetaValue(MS1LabelKeys::TARGETED_RUNS).toStringVector();
      const std::set<std::string> targeted(runs.begin(), runs.end());
      std::map<std::string, std::vector<FeatureHandle>> by_run;
      for (const auto& handle : feature.getFeatures())
      {
        const auto header = map.getColumnHeaders().find(handle.getMapIndex());
        // Handles whose map index has no column header are never grouped and so are always kept.
        if (header == map.getColumnHeaders().end()) continue;
        const std::string run = File::basename(header->second.filename);
        if (targeted.count(run) > 0) by_run[run].push_back(handle);
      }
      std::vector<FeatureHandle> marked;
      for (const auto& [run, handles] : by_run)
      {
        // count grows once per (feature, run) pair, so one feature can add several to the logged
        // total.
        if (handles.size() >= channel_count) continue;
        ++count;
        marked.insert(marked.end(), handles.begin(), handles.end());
      }
      if (marked.empty()) continue;
      ConsensusFeature::HandleSetType kept;
      for (const auto& handle : feature.getFeatures())
      {
        const bool drop = std::any_of(marked.begin(), marked.end(), [&handle](const FeatureHandle& m) {
          // A handle matches only on both map index and unique id, so equal unique ids in
          // different runs stay apart.
          return m.getMapIndex() == handle.getMapIndex() && m.getUniqueId() == handle.getUniqueId();
        });
        if (!drop) kept.insert(handle);
      }
      feature.setFeatures(kept);
      removed.emplace_back(i, std::move(marked));
    }
    if (count > 0)
    {
      getThreadLocalLogInfo() << "Abundances: " << count << " evidence(s) of targeted quantification with a channel that is not quantifiable "
                              << "are left out of the peptide and protein abundances." << std::endl;
    }
    return removed;
  }

  void TargetedEvidenceFilter::restore(ConsensusMap& map, RemovedHandles& removed)
  {
    for (auto& [index, handles] : removed)
      for (const auto& handle : handles) map[index].insert(handle);
    // Clearing makes a repeated restore do nothing.
    removed.clear();
  }
} // namespace Zelvor
