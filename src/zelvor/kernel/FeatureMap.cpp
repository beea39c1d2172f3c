#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <unordered_set>

namespace Zelvor
{
  void FeatureMap::getPrimaryMSRunPath(std::vector<std::string>& paths) const
  {
    paths.clear();
    if (metaValueExists("spectra_data")) paths = getMetaValue("spectra_data").toStringVector();
  }

  void FeatureMap::setPrimaryMSRunPath(const std::vector<std::string>& paths)
  {
    if (paths.empty()) removeMetaValue("spectra_data");
    else setMetaValue("spectra_data", DataValue(paths));
  }

  void FeatureMap::setPrimaryMSRunPath(const std::vector<std::string>& paths, const MSExperiment& run)
  {
    if (!paths.empty() || run.getLoadedFilePath().empty()) setPrimaryMSRunPath(paths);
    else setPrimaryMSRunPath(std::vector<std::string>{run.getLoadedFilePath()});
  }

  void FeatureMap::updateRanges()
  {
    resetRanges_();
    for (const auto& feature : *this)
    {
      extendRanges_(feature.getRT(), feature.getMZ(), feature.getIntensity());
      for (const auto& hull : feature.getConvexHulls())
        for (const auto& [rt, mz] : hull.getHullPoints()) extendRanges_(rt, mz, feature.getIntensity());
    }
  }

  void FeatureMap::sortByRT()
  {
    std::stable_sort(begin(), end(), [](const auto& a, const auto& b) { return a.getRT() < b.getRT(); });
  }

  void FeatureMap::sortByMZ()
  {
    std::stable_sort(begin(), end(), [](const auto& a, const auto& b) { return a.getMZ() < b.getMZ(); });
  }

  void FeatureMap::sortByPosition()
  {
    std::stable_sort(begin(), end(), [](const auto& a, const auto& b) {
      return a.getRT() < b.getRT() || (a.getRT() == b.getRT() && a.getMZ() < b.getMZ());
    });
  }

  void FeatureMap::sortByIntensity(bool reverse)
  {
    std::stable_sort(begin(), end(), [reverse](const auto& a, const auto& b) {
      return reverse ? a.getIntensity() > b.getIntensity() : a.getIntensity() < b.getIntensity();
    });
  }

  std::size_t FeatureMap::resolveUniqueIdConflicts()
  {
    std::unordered_set<std::uint64_t> seen;
    std::size_t changed = 0;
    for (auto& feature : *this)
    {
      while (!feature.hasValidUniqueId() || !seen.insert(feature.getUniqueId()).second)
      {
        feature.setUniqueId();
        ++changed;
      }
    }
    return changed;
  }

  void FeatureMap::clear(bool clear_meta_data)
  {
    std::vector<Feature>::clear();
    if (!clear_meta_data) return;
    protein_ids_.clear();
    unassigned_.clear();
    data_processing_.clear();
    identifier_.clear();
    loaded_file_path_.clear();
    clearMetaInfo();
    clearUniqueId();
  }

  bool FeatureMap::operator==(const FeatureMap& o) const
  {
    return static_cast<const std::vector<Feature>&>(*this) == static_cast<const std::vector<Feature>&>(o) &&
           MetaInfoInterface::operator==(o) && UniqueIdInterface::operator==(o) && protein_ids_ == o.protein_ids_ &&
           unassigned_ == o.unassigned_ && data_processing_ == o.data_processing_ && identifier_ == o.identifier_;
  }
} // namespace Zelvor
