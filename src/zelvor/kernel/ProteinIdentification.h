// One identification run (a search): engine, search parameters, protein hits and protein groups.
#pragma once

#include <zelvor/kernel/DataArrays.h>
#include <zelvor/kernel/ProteinHit.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  class PeptideIdentification;
  class PeptideIdentificationList;
  class ConsensusMap;

  class ProteinIdentification : public MetaInfoInterface
  {
  public:
    // A group of proteins with a shared probability (accessions sorted).
    struct ProteinGroup
    {
      double probability = 0.0;
      std::vector<std::string> accessions;
      // Per-group values of a quantification (for example channel ratios), one array per quantity.
      std::vector<DataArrays::FloatDataArray> float_data_arrays;
      std::vector<DataArrays::IntegerDataArray> integer_data_arrays;
      bool operator==(const ProteinGroup& other) const = default;
      bool operator<(const ProteinGroup& other) const;
    };

    enum class PeakMassType { MONOISOTOPIC, AVERAGE };

    // Settings of the search that produced the run.
    struct SearchParameters : public MetaInfoInterface
    {
      std::string db;
      std::string db_version;
      std::string taxonomy;
      std::string charges;
      PeakMassType mass_type = PeakMassType::MONOISOTOPIC;
      std::vector<std::string> fixed_modifications;
      std::vector<std::string> variable_modifications;
      unsigned missed_cleavages = 0;
      double fragment_mass_tolerance = 0.0;
      bool fragment_mass_tolerance_ppm = false;
      double precursor_mass_tolerance = 0.0;
      bool precursor_mass_tolerance_ppm = false;
      std::string digestion_enzyme; // enzyme name; empty when unknown
      std::string enzyme_term_specificity; // "full", "semi", "none", "unknown", or empty

      bool operator==(const SearchParameters& other) const = default;
    };

    const std::string& getIdentifier() const { return identifier_; }
    void setIdentifier(const std::string& id) { identifier_ = id; }
    const std::string& getSearchEngine() const { return search_engine_; }
    void setSearchEngine(const std::string& e) { search_engine_ = e; }
    const std::string& getSearchEngineVersion() const { return search_engine_version_; }
    void setSearchEngineVersion(const std::string& v) { search_engine_version_ = v; }
    // Date of the search, ISO text "YYYY-MM-DDThh:mm:ss" (empty when unknown).
    const std::string& getDateTime() const { return date_; }
    void setDateTime(const std::string& d) { date_ = d; }
    const SearchParameters& getSearchParameters() const { return search_parameters_; }
    SearchParameters& getSearchParameters() { return search_parameters_; }
    void setSearchParameters(const SearchParameters& p) { search_parameters_ = p; }

    const std::vector<ProteinHit>& getHits() const { return hits_; }
    std::vector<ProteinHit>& getHits() { return hits_; }
    void setHits(const std::vector<ProteinHit>& hits) { hits_ = hits; }
    void insertHit(const ProteinHit& hit) { hits_.push_back(hit); }
    // Iterator to the hit with this accession, or end.
    std::vector<ProteinHit>::iterator findHit(const std::string& accession);

    const std::vector<ProteinGroup>& getProteinGroups() const { return protein_groups_; }
    std::vector<ProteinGroup>& getProteinGroups() { return protein_groups_; }
    void insertProteinGroup(const ProteinGroup& g) { protein_groups_.push_back(g); }
    const std::vector<ProteinGroup>& getIndistinguishableProteins() const { return indistinguishable_; }
    std::vector<ProteinGroup>& getIndistinguishableProteins() { return indistinguishable_; }
    void insertIndistinguishableProteins(const ProteinGroup& g) { indistinguishable_.push_back(g); }
    // Adds a singleton group for every hit that is in no indistinguishable group.
    void fillIndistinguishableGroupsWithSingletons();

    const std::string& getScoreType() const { return score_type_; }
    void setScoreType(const std::string& t) { score_type_ = t; }
    bool isHigherScoreBetter() const { return higher_score_better_; }
    void setHigherScoreBetter(bool b) { higher_score_better_ = b; }
    double getSignificanceThreshold() const { return significance_threshold_; }
    void setSignificanceThreshold(double t) { significance_threshold_ = t; }

    // Spectra files the run was searched on (meta value "spectra_data").
    void getPrimaryMSRunPath(std::vector<std::string>& paths) const;
    void setPrimaryMSRunPath(const std::vector<std::string>& paths);
    void addPrimaryMSRunPath(const std::vector<std::string>& paths);

    // Orders hits best first by score orientation.
    void sort();
    void assignRanks();

    // Sequence coverage (percent) of every hit with a sequence, from the peptide evidences of the given identifications
    // (only those of this run when the identifier matches, all when skip_mismatch is false).
    void computeCoverage(const PeptideIdentificationList& ids);
    void computeCoverage(const ConsensusMap& map, bool use_unassigned_ids);
    // Counts of modifications per protein position, written as meta value "Modifications" on each hit
    // (a text list "position|name" of non-fixed modifications), from the given identifications.
    void computeModifications(const PeptideIdentificationList& ids, const std::vector<std::string>& skip_modifications);
    void computeModifications(const ConsensusMap& map, const std::vector<std::string>& skip_modifications, bool use_unassigned_ids);

    bool operator==(const ProteinIdentification& other) const = default;

  private:
    std::string identifier_;
    std::string search_engine_;
    std::string search_engine_version_;
    std::string date_;
    SearchParameters search_parameters_;
    std::vector<ProteinHit> hits_;
    std::vector<ProteinGroup> protein_groups_;
    std::vector<ProteinGroup> indistinguishable_;
    std::string score_type_;
    bool higher_score_better_ = true;
    double significance_threshold_ = 0.0;
  };
} // namespace Zelvor
