// Features linked across runs and channels: consensus features, one column header per (run, channel).
#pragma once

#include <zelvor/kernel/ConsensusFeature.h>
#include <zelvor/kernel/FeatureMapBase.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ConsensusMap : public FeatureMapBase<ConsensusFeature>
  {
  public:
    // One column: a run (file) and a channel label, with the number of elements it contributes.
    class ColumnHeader : public MetaInfoInterface
    {
    public:
      std::string filename;
      std::string label;
      std::size_t size = 0;
      std::uint64_t unique_id = UniqueIdInterface::INVALID;

      // 1-based channel number for the design: "channel_id" + 1 for labelled experiments
      // ("labeled_MS1", "labeled_MS2"), 1 otherwise.
      unsigned getLabelAsUInt(const std::string& experiment_type) const;

      bool operator==(const ColumnHeader& other) const = default;
    };
    using ColumnHeaders = std::map<std::uint64_t, ColumnHeader>;

    const ColumnHeaders& getColumnHeaders() const { return column_headers_; }
    ColumnHeaders& getColumnHeaders() { return column_headers_; }
    void setColumnHeaders(const ColumnHeaders& h) { column_headers_ = h; }

    // "label-free", "labeled_MS1" or "labeled_MS2".
    const std::string& getExperimentType() const { return experiment_type_; }
    void setExperimentType(const std::string& t) { experiment_type_ = t; }

    // Ranges of positions and intensities over the features (and their hulls or handles).
    void updateRanges();
    void sortByQuality(bool reverse = false);
    // Orders the identifications of every feature and the unassigned ones by their meta value "map_index"
    // (identifications without it last), stable.
    void sortPeptideIdentificationsByMapIndex();

    // Appends the columns of another map after this map's columns (keys shifted by this map's largest key + 1),
    // its features (handle map indices shifted alike), unassigned identifications ("map_index" shifted),
    // protein identifications and data processing.
    void appendColumns(const ConsensusMap& other);

    // Whether every handle's map index has a column header; fills the message otherwise.
    bool isMapConsistent(std::string* message = nullptr) const;

    void clear(bool clear_meta_data = true);
    bool operator==(const ConsensusMap& other) const;

  private:
    ColumnHeaders column_headers_;
    std::string experiment_type_ = "label-free";
  };
} // namespace Zelvor
