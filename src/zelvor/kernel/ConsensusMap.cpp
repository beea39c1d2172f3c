/*
 * Implements the consensus-map operations that touch both features and column headers: ranges,
 * sorting, merging another map's columns, a consistency check, clearing and equality.
 * appendColumns keys the other map's columns after this map's last key. It shifts every handle's
 * map index and every "map_index" meta value by the same offset. So if each map was consistent on
 * its own, the merged map stays consistent.
 */
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PrimaryMSRunPath.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace Zelvor
{
  unsigned ConsensusMap::ColumnHeader::getLabelAsUInt(const std::string& experiment_type) const
  {
    // A label-free experiment or a header without "channel_id" gives 1; otherwise channel_id 0
    // gives 1 and 2 gives 3.
    if (experiment_type == "label-free" || !metaValueExists("channel_id")) return 1;
    return unsigned(std::int64_t(getMetaValue("channel_id"))) + 1;
  }

  void ConsensusMap::updateRanges()
  {
    // Ranges are reset first so that bounds from features no longer present do not linger.
    resetRanges_();
    for (const auto& feature : *this)
    {
      extendRanges_(feature.getRT(), feature.getMZ(), feature.getIntensity());
      for (const auto& handle : feature.getFeatures()) extendRanges_(handle.getRT(), handle.getMZ(), handle.getIntensity());
    }
  }

  void ConsensusMap::sortByQuality(bool reverse)
  {
    // The stable sort keeps equal-quality features in their order; reverse puts the highest
    // quality first.
    std::stable_sort(begin(), end(), [reverse](const auto& a, const auto& b) {
      return reverse ? a.getQuality() > b.getQuality() : a.getQuality() < b.getQuality();
    });
  }

  namespace
  {
    void sortByMapIndex(PeptideIdentificationList& ids)
    {
      auto index = [](const PeptideIdentification& id) {
        // Identifications without "map_index" get the largest value, so they sort after all
        // others.
        return id.metaValueExists("map_index") ? std::uint64_t(id.getMetaValue("map_index"))
                                               : std::numeric_limits<std::uint64_t>::max();
      };
      std::stable_sort(ids.begin(), ids.end(), [&](const auto& a, const auto& b) { return index(a) < index(b); });
    }
  } // namespace

  void ConsensusMap::sortPeptideIdentificationsByMapIndex()
  {
    for (auto& feature : *this) sortByMapIndex(feature.getPeptideIdentifications());
    sortByMapIndex(getUnassignedPeptideIdentifications());
  }

  void ConsensusMap::appendColumns(const ConsensusMap& other)
  {
    // With headers keyed 0, 1 and 2 the offset is 3, so the other map's column 0 becomes 3. With
    // no headers the offset is 0.
    const std::uint64_t offset = column_headers_.empty() ? 0 : column_headers_.rbegin()->first + 1;
    // Only an empty map still of the default type adopts the other map's experiment type;
    // otherwise this map's type is kept.
    if (column_headers_.empty() && empty() && experiment_type_ == "label-free") experiment_type_ = other.experiment_type_;
    for (const auto& [key, header] : other.column_headers_) column_headers_[key + offset] = header;

    auto shift = [offset](PeptideIdentification& id) {
      if (id.metaValueExists("map_index")) id.setMetaValue("map_index", std::uint64_t(id.getMetaValue("map_index")) + offset);
    };
    reserve(size() + other.size());
    for (const auto& feature : other)
    {
      ConsensusFeature copy = feature;
      // Set elements cannot be changed in place, so each handle is copied, shifted and inserted
      // into a fresh set.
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
    // Each unassigned identification is taken by value, so the other map stays unchanged.
    for (PeptideIdentification id : other.getUnassignedPeptideIdentifications())
    {
      shift(id);
      getUnassignedPeptideIdentifications().push_back(std::move(id));
    }
    auto& runs = getProteinIdentifications();
    runs.insert(runs.end(), other.getProteinIdentifications().begin(), other.getProteinIdentifications().end());
    auto& processing = getDataProcessing();
    processing.insert(processing.end(), other.getDataProcessing().begin(), other.getDataProcessing().end());
  }

  // Stops at the first handle whose map index has no column header; the message names the
  // feature's position and that map index.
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
    clearBase_(clear_meta_data);
    // clear(false) keeps the column headers and the experiment type.
    if (!clear_meta_data) return;
    column_headers_.clear();
    experiment_type_ = "label-free";
  }

  bool ConsensusMap::operator==(const ConsensusMap& o) const
  {
    // Beyond the base contents, equal maps need identical column headers and the same experiment
    // type.
    return equalBase_(o) && column_headers_ == o.column_headers_ && experiment_type_ == o.experiment_type_;
  }
} // namespace Zelvor
