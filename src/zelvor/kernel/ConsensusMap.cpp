#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace Zelvor
{
  unsigned ConsensusMap::ColumnHeader::getLabelAsUInt(const std::string& experiment_type) const
  {
    if (experiment_type == "label-free" || !metaValueExists("channel_id")) return 1;
    return unsigned(std::int64_t(getMetaValue("channel_id"))) + 1;
  }

  void ConsensusMap::getPrimaryMSRunPath(std::vector<std::string>& paths) const
  {
    paths.clear();
    if (metaValueExists("spectra_data")) paths = getMetaValue("spectra_data").toStringVector();
  }

  void ConsensusMap::setPrimaryMSRunPath(const std::vector<std::string>& paths)
  {
    if (paths.empty()) removeMetaValue("spectra_data");
    else setMetaValue("spectra_data", DataValue(paths));
  }

  void ConsensusMap::setPrimaryMSRunPath(const std::vector<std::string>& paths, const MSExperiment& run)
  {
    if (!paths.empty() || run.getLoadedFilePath().empty()) setPrimaryMSRunPath(paths);
    else setPrimaryMSRunPath(std::vector<std::string>{run.getLoadedFilePath()});
  }

  void ConsensusMap::updateRanges()
  {
    resetRanges_();
    for (const auto& feature : *this)
    {
      extendRanges_(feature.getRT(), feature.getMZ(), feature.getIntensity());
      for (const auto& handle : feature.getFeatures()) extendRanges_(handle.getRT(), handle.getMZ(), handle.getIntensity());
    }
  }

  void ConsensusMap::sortByRT()
  {
    std::stable_sort(begin(), end(), [](const auto& a, const auto& b) { return a.getRT() < b.getRT(); });
  }

  void ConsensusMap::sortByMZ()
  {
    std::stable_sort(begin(), end(), [](const auto& a, const auto& b) { return a.getMZ() < b.getMZ(); });
  }

  void ConsensusMap::sortByPosition()
  {
    std::stable_sort(begin(), end(), [](const auto& a, const auto& b) {
      return a.getRT() < b.getRT() || (a.getRT() == b.getRT() && a.getMZ() < b.getMZ());
    });
  }

  void ConsensusMap::sortByIntensity(bool reverse)
  {
    std::stable_sort(begin(), end(), [reverse](const auto& a, const auto& b) {
      return reverse ? a.getIntensity() > b.getIntensity() : a.getIntensity() < b.getIntensity();
    });
  }

  void ConsensusMap::sortByQuality(bool reverse)
  {
    std::stable_sort(begin(), end(), [reverse](const auto& a, const auto& b) {
      return reverse ? a.getQuality() > b.getQuality() : a.getQuality() < b.getQuality();
    });
  }

  namespace
  {
    void sortByMapIndex(PeptideIdentificationList& ids)
    {
      auto index = [](const PeptideIdentification& id) {
        return id.metaValueExists("map_index") ? std::uint64_t(id.getMetaValue("map_index"))
                                               : std::numeric_limits<std::uint64_t>::max();
      };
      std::stable_sort(ids.begin(), ids.end(), [&](const auto& a, const auto& b) { return index(a) < index(b); });
    }
  } // namespace

  void ConsensusMap::sortPeptideIdentificationsByMapIndex()
  {
    for (auto& feature : *this) sortByMapIndex(feature.getPeptideIdentifications());
    sortByMapIndex(unassigned_);
  }

  void ConsensusMap::appendColumns(const ConsensusMap& other)
  {
    const std::uint64_t offset = column_headers_.empty() ? 0 : column_headers_.rbegin()->first + 1;
    if (column_headers_.empty() && empty() && experiment_type_ == "label-free") experiment_type_ = other.experiment_type_;
    for (const auto& [key, header] : other.column_headers_) column_headers_[key + offset] = header;

    auto shift = [offset](PeptideIdentification& id) {
      if (id.metaValueExists("map_index")) id.setMetaValue("map_index", std::uint64_t(id.getMetaValue("map_index")) + offset);
    };
    reserve(size() + other.size());
    for (const auto& feature : other)
    {
      ConsensusFeature copy = feature;
      ConsensusFeature::HandleSetType handles;
      for (FeatureHandle h : feature.getFeatures())
      {
        h.setMapIndex(h.getMapIndex() + offset);
        handles.insert(h);
      }
      copy.setFeatures(handles);
      for (auto& id : copy.getPeptideIdentifications()) shift(id);
      push_back(std::move(copy));
    }
    for (PeptideIdentification id : other.unassigned_)
    {
      shift(id);
      unassigned_.push_back(std::move(id));
    }
    protein_ids_.insert(protein_ids_.end(), other.protein_ids_.begin(), other.protein_ids_.end());
    data_processing_.insert(data_processing_.end(), other.data_processing_.begin(), other.data_processing_.end());
  }

  std::size_t ConsensusMap::resolveUniqueIdConflicts()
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

  bool ConsensusMap::isMapConsistent(std::string* message) const
  {
    for (std::size_t i = 0; i < size(); ++i)
    {
      for (const auto& h : (*this)[i].getFeatures())
      {
        if (!column_headers_.count(h.getMapIndex()))
        {
          if (message)
            *message = "Consensus feature " + std::to_string(i) + " has a handle with map index " + std::to_string(h.getMapIndex()) +
                       " that has no column header.";
          return false;
        }
      }
    }
    return true;
  }

  void ConsensusMap::clear(bool clear_meta_data)
  {
    std::vector<ConsensusFeature>::clear();
    if (!clear_meta_data) return;
    column_headers_.clear();
    experiment_type_ = "label-free";
    protein_ids_.clear();
    unassigned_.clear();
    data_processing_.clear();
    identifier_.clear();
    clearMetaInfo();
    clearUniqueId();
  }

  bool ConsensusMap::operator==(const ConsensusMap& o) const
  {
    return static_cast<const std::vector<ConsensusFeature>&>(*this) == static_cast<const std::vector<ConsensusFeature>&>(o) &&
           MetaInfoInterface::operator==(o) && UniqueIdInterface::operator==(o) && column_headers_ == o.column_headers_ &&
           experiment_type_ == o.experiment_type_ && protein_ids_ == o.protein_ids_ && unassigned_ == o.unassigned_ &&
           data_processing_ == o.data_processing_ && identifier_ == o.identifier_;
  }
} // namespace Zelvor
