// The features of one run, with the identification runs and unassigned identifications that belong to them.
#pragma once

#include <zelvor/kernel/Feature.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/kernel/UniqueIdInterface.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MapRanges.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class MSExperiment;

  class FeatureMap : public std::vector<Feature>, public MetaInfoInterface, public UniqueIdInterface, public MapRanges
  {
  public:
    const std::vector<ProteinIdentification>& getProteinIdentifications() const { return protein_ids_; }
    std::vector<ProteinIdentification>& getProteinIdentifications() { return protein_ids_; }
    void setProteinIdentifications(const std::vector<ProteinIdentification>& p) { protein_ids_ = p; }
    const PeptideIdentificationList& getUnassignedPeptideIdentifications() const { return unassigned_; }
    PeptideIdentificationList& getUnassignedPeptideIdentifications() { return unassigned_; }
    void setUnassignedPeptideIdentifications(const PeptideIdentificationList& u) { unassigned_ = u; }
    const std::vector<DataProcessing>& getDataProcessing() const { return data_processing_; }
    std::vector<DataProcessing>& getDataProcessing() { return data_processing_; }
    void setDataProcessing(const std::vector<DataProcessing>& d) { data_processing_ = d; }

    // Spectra files the features were detected in (meta value "spectra_data").
    void getPrimaryMSRunPath(std::vector<std::string>& paths) const;
    void setPrimaryMSRunPath(const std::vector<std::string>& paths);
    // The same, given the run the paths belong to: without paths the run's loaded file path is used.
    void setPrimaryMSRunPath(const std::vector<std::string>& paths, const MSExperiment& run);

    const std::string& getIdentifier() const { return identifier_; }
    void setIdentifier(const std::string& id) { identifier_ = id; }
    const std::string& getLoadedFilePath() const { return loaded_file_path_; }
    void setLoadedFilePath(const std::string& p) { loaded_file_path_ = p; }

    // Ranges of positions and intensities over the features (and their hulls or handles).
    void updateRanges();
    void sortByRT();
    void sortByMZ();
    void sortByPosition(); // RT, then m/z
    void sortByIntensity(bool reverse = false);
    // Gives a fresh identifier to every feature whose identifier is missing or repeats an earlier one.
    std::size_t resolveUniqueIdConflicts();

    void clear(bool clear_meta_data = true);
    bool operator==(const FeatureMap& other) const;

  private:
    std::vector<ProteinIdentification> protein_ids_;
    PeptideIdentificationList unassigned_;
    std::vector<DataProcessing> data_processing_;
    std::string identifier_;
    std::string loaded_file_path_;
  };
} // namespace Zelvor
