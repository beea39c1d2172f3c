// Features linked across runs and channels: consensus features, one column header per (run, channel).
#pragma once

#include <zelvor/kernel/ConsensusFeature.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/kernel/UniqueIdInterface.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MapRanges.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class MSExperiment;

  class ConsensusMap : public std::vector<ConsensusFeature>, public MetaInfoInterface, public UniqueIdInterface, public MapRanges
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

    const std::vector<ProteinIdentification>& getProteinIdentifications() const { return protein_ids_; }
    std::vector<ProteinIdentification>& getProteinIdentifications() { return protein_ids_; }
    void setProteinIdentifications(const std::vector<ProteinIdentification>& p) { protein_ids_ = p; }
    void setProteinIdentifications(std::vector<ProteinIdentification>&& p) { protein_ids_ = std::move(p); }
    const PeptideIdentificationList& getUnassignedPeptideIdentifications() const { return unassigned_; }
    PeptideIdentificationList& getUnassignedPeptideIdentifications() { return unassigned_; }
    void setUnassignedPeptideIdentifications(const PeptideIdentificationList& u) { unassigned_ = u; }
    const std::vector<DataProcessing>& getDataProcessing() const { return data_processing_; }
    std::vector<DataProcessing>& getDataProcessing() { return data_processing_; }
    void setDataProcessing(const std::vector<DataProcessing>& d) { data_processing_ = d; }

    // Spectra files of the map (meta value "spectra_data").
    void getPrimaryMSRunPath(std::vector<std::string>& paths) const;
    void setPrimaryMSRunPath(const std::vector<std::string>& paths);
    // The same, given the run the paths belong to: without paths the run's loaded file path is used.
    void setPrimaryMSRunPath(const std::vector<std::string>& paths, const MSExperiment& run);

    const std::string& getIdentifier() const { return identifier_; }
    void setIdentifier(const std::string& id) { identifier_ = id; }

    // Ranges of positions and intensities over the features (and their hulls or handles).
    void updateRanges();
    void sortByRT();
    void sortByMZ();
    void sortByPosition(); // RT, then m/z
    void sortByIntensity(bool reverse = false);
    void sortByQuality(bool reverse = false);
    // Orders the identifications of every feature and the unassigned ones by their meta value "map_index"
    // (identifications without it last), stable.
    void sortPeptideIdentificationsByMapIndex();

    // Appends the columns of another map after this map's columns (keys shifted by this map's largest key + 1),
    // its features (handle map indices shifted alike), unassigned identifications ("map_index" shifted),
    // protein identifications and data processing.
    void appendColumns(const ConsensusMap& other);

    // Gives a fresh identifier to every feature whose identifier is missing or repeats an earlier one.
    std::size_t resolveUniqueIdConflicts();
    // Whether every handle's map index has a column header; fills the message otherwise.
    bool isMapConsistent(std::string* message = nullptr) const;

    void clear(bool clear_meta_data = true);
    bool operator==(const ConsensusMap& other) const;

  private:
    ColumnHeaders column_headers_;
    std::string experiment_type_ = "label-free";
    std::vector<ProteinIdentification> protein_ids_;
    PeptideIdentificationList unassigned_;
    std::vector<DataProcessing> data_processing_;
    std::string identifier_;
  };
} // namespace Zelvor
