// What a map of features and a map of consensus features share: the features themselves, the
// identification runs and unassigned identifications that belong to them, processing records,
// the document identifier, the spectra files and the orderings by position and intensity.
#pragma once

#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MapRanges.h>
#include <zelvor/kernel/MetaInfoInterface.h>
#include <zelvor/kernel/PrimaryMSRunPath.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/kernel/UniqueIdInterface.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Zelvor
{
  class MSExperiment;

  template <typename FeatureType>
  class FeatureMapBase : public std::vector<FeatureType>, public MetaInfoInterface, public UniqueIdInterface, public MapRanges
  {
  public:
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
    void getPrimaryMSRunPath(std::vector<std::string>& paths) const { PrimaryMSRunPath::get(*this, paths); }
    void setPrimaryMSRunPath(const std::vector<std::string>& paths) { PrimaryMSRunPath::set(*this, paths); }
    // The same, given the run the paths belong to: without paths the run's loaded file path is used.
    void setPrimaryMSRunPath(const std::vector<std::string>& paths, const MSExperiment& run)
    {
      PrimaryMSRunPath::set(*this, paths, run);
    }

    const std::string& getIdentifier() const { return identifier_; }
    void setIdentifier(const std::string& id) { identifier_ = id; }

    void sortByRT()
    {
      std::stable_sort(this->begin(), this->end(), [](const auto& a, const auto& b) { return a.getRT() < b.getRT(); });
    }
    void sortByMZ()
    {
      std::stable_sort(this->begin(), this->end(), [](const auto& a, const auto& b) { return a.getMZ() < b.getMZ(); });
    }
    // RT, then m/z.
    void sortByPosition()
    {
      std::stable_sort(this->begin(), this->end(), [](const auto& a, const auto& b) {
        return a.getRT() < b.getRT() || (a.getRT() == b.getRT() && a.getMZ() < b.getMZ());
      });
    }
    void sortByIntensity(bool reverse = false)
    {
      std::stable_sort(this->begin(), this->end(), [reverse](const auto& a, const auto& b) {
        return reverse ? a.getIntensity() > b.getIntensity() : a.getIntensity() < b.getIntensity();
      });
    }

    // Gives a fresh identifier to every feature whose identifier is missing or repeats an earlier one.
    std::size_t resolveUniqueIdConflicts()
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

  protected:
    // The features, and with `clear_meta_data` everything held here besides them.
    void clearBase_(bool clear_meta_data)
    {
      std::vector<FeatureType>::clear();
      if (!clear_meta_data) return;
      protein_ids_.clear();
      unassigned_.clear();
      data_processing_.clear();
      identifier_.clear();
      clearMetaInfo();
      clearUniqueId();
    }

    bool equalBase_(const FeatureMapBase& o) const
    {
      return static_cast<const std::vector<FeatureType>&>(*this) == static_cast<const std::vector<FeatureType>&>(o) &&
             MetaInfoInterface::operator==(o) && UniqueIdInterface::operator==(o) && protein_ids_ == o.protein_ids_ &&
             unassigned_ == o.unassigned_ && data_processing_ == o.data_processing_ && identifier_ == o.identifier_;
    }

  private:
    std::vector<ProteinIdentification> protein_ids_;
    PeptideIdentificationList unassigned_;
    std::vector<DataProcessing> data_processing_;
    std::string identifier_;
  };
} // namespace Zelvor
