// ReporterIonQuant: reads spectra and identification files in pairs, groups the identifications
// by spectrum, quantifies the reporter ions of every identified spectrum (MS3 where present, else
// MS2) with purity and isotope correction, then merges the files, infers proteins under FDR
// control, computes peptide and protein abundances and writes QPX, consensusXML and mzTab.
#pragma once

#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>
#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/IsobaricSpectrumQuantifier.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  class IDMergerAlgorithm;

  class DRUVReporterIonQuant : public DRUVBase
  {
  public:
    DRUVReporterIonQuant();
    ~DRUVReporterIonQuant() override;

    static std::string makeRunIdentifier_(const std::string& prefix, bool fixed_time = false);

    const std::map<std::string, std::unique_ptr<IsobaricQuantitationMethod>>& methods() const { return quant_methods_; }

  protected:
    Param getSubsectionDefaults_(const std::string& section) const override;
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

  private:
    // Everything the closing steps after the last file need, read and checked before the first file.
    struct RunPlan
    {
      std::optional<ExperimentalDesign> design; // from 'exp_design'; else made from the merged map
      double protein_fdr = 1.0;
      double psm_fdr = 1.0;
      Param quant_params;
      bool bayesian = false;
      std::string consensus_xml;
      std::string mztab;
      std::string qpx;
    };

    static void filterProteinHitsByScore_(std::vector<ProteinIdentification>& runs, double threshold);
    static std::size_t creditConflictingSpectra_(ConsensusMap& map);
    void addMethod_(std::unique_ptr<IsobaricQuantitationMethod> method, const std::string& display_name);
    IsobaricQuantSettings readRunSettings_(IsobaricQuantitationMethod& method, const IsobaricChannelExtractor& extractor) const;
    void loadSpectra_(const std::string& path, MSExperiment& spectra) const;
    // Ends the tool (INCOMPATIBLE_INPUT) when most identifications of the file do not fit the spectra they name.
    void readAndGroup_(IsobaricFileState& file, const IsobaricQuantSettings& settings, IDMergerAlgorithm& merger, ConsensusMap& merged) const;
    // A warning when the precursor purity needs MS1 spectra and the run has none.
    void warnPurityWithoutMs1_(const IsobaricFileState& file, const IsobaricQuantSettings& settings) const;
    // Exit 4 when the run holds no fragment spectra.
    void checkSpectraPresent_(const IsobaricFileState& file) const;
    // Matches the identifications to the spectra they name (references become native IDs) and logs how. Those naming
    // an MS1 spectrum, no spectrum, or an MS2 spectrum of another precursor m/z: a warning with their counts; the tool
    // ends (INCOMPATIBLE_INPUT) when most of them do not fit, naming the cause (files of different runs, or a search
    // without the kit's reagent).
    void checkSpectrumReferences_(const IsobaricFileState& file, PeptideIdentificationList& peptides, const IsobaricQuantitationMethod& method,
                                  bool unlabelled_search) const;
    // A warning for every identification run whose search did not use the kit's reagent as a modification;
    // whether there was one.
    bool warnUnlabelledSearch_(const std::string& id_path, const std::vector<ProteinIdentification>& runs, const IsobaricQuantitationMethod& method) const;
    void reportUnresolved_(const std::string& id_path, const IDConflictResolverAlgorithm::UnresolvedIdentifications& unresolved) const;
    void quantifySpectrumGroups_(IsobaricFileState& file, const IsobaricQuantSettings& settings) const;
    // Checks the reporter region of the quantified spectra against the kit and warns of empty
    // channels, other kits' reporter ions and profile spectra; the tool ends (INCOMPATIBLE_INPUT) when
    // the kit's reporter ions are missing.
    void surveyReporterRegion_(const IsobaricFileState& file, const IsobaricQuantSettings& settings) const;
    // Ends the tool (INCOMPATIBLE_INPUT) when no identified spectrum of the file could be quantified because
    // their quantification spectra (MS3, or MS2 scan windows over the reporter ions) are missing.
    void checkSpectraQuantified_(const IsobaricFileState& file, const IsobaricQuantitationMethod& kit) const;
    // Ends the tool (NO_RESULT) when no input holds a peptide identification with a hit (nothing can be quantified).
    void requireIdentifications_(const ConsensusMap& merged) const;
    // Ends the tool (NO_RESULT) when 'protein_score' kept none of the protein hits read (counts summed over the files).
    void checkProteinScoreKeptHits_(std::size_t read, std::size_t kept, double low, double high) const;
    // Ends the tool (NO_RESULT) when every quantified spectrum has reporter intensities of 0 (all below
    // 'extraction:min_reporter_intensity'), so the features are gone before protein inference.
    // Exit 13 naming the cause when no protein hit is left before any FDR filter.
    void requireReferencedProteins_(const ConsensusMap& merged) const;
    void checkReporterIntensities_(std::size_t quantified, std::size_t with_intensity) const;
    void closeFile_(IsobaricFileState& file, const IsobaricQuantSettings& settings, ConsensusMap& merged) const;

    // The closing steps after the last file, in their order.
    void finishRun_(ConsensusMap& merged, IDMergerAlgorithm& merger, const RunPlan& plan, const IsobaricQuantitationMethod& method);
    void addProcessingRecord_(ConsensusMap& merged, const IsobaricQuantitationMethod& method);
    void mergeProteinRuns_(ConsensusMap& merged, IDMergerAlgorithm& merger) const;
    ExperimentalDesign annotateDesign_(ConsensusMap& merged, const RunPlan& plan) const;
    void inferProteins_(ConsensusMap& merged, bool bayesian, bool strictly_unique, bool shared);
    void controlFdr_(ConsensusMap& merged);
    void applyThresholds_(ConsensusMap& merged, const RunPlan& plan, bool delete_unreferenced);
    void keepStrictlyUniquePeptides_(ConsensusMap& merged) const;
    void quantifyAbundances_(ConsensusMap& merged, const ExperimentalDesign& design, const Param& quant_params) const;
    void writeOutputs_(ConsensusMap& merged, const ExperimentalDesign& design, const RunPlan& plan);

    std::string run_identifier_;
    std::map<std::string, std::unique_ptr<IsobaricQuantitationMethod>> quant_methods_;
    std::map<std::string, std::string> method_display_names_;
  };
} // namespace Zelvor
