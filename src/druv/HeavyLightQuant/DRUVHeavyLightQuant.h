// HeavyLightQuant: quantification of MS1-labelled (SILAC, dimethyl, ...) LC-MS/MS experiments.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/ExperimentalDesign.h>
#include <zelvor/kernel/FeatureHandle.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideHit.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureHandle;
  class FeatureMap;
  class GroupArbiterAlgorithm;

  class DRUVHeavyLightQuant : public DRUVBase
  {
  public:
    DRUVHeavyLightQuant();
    ~DRUVHeavyLightQuant() override = default;

  protected:
    void registerToolOptions_() override;
    // The flags of the steps after the detection (match between runs, re-quantification, joining, targeted quantification).
    void registerWorkflowOptions_();
    ExitCodes main_(int argc, const char** argv) override;

    // Channel tables from '-labels' and the measurement settings from the options.
    void initLabels_();
    std::set<std::string> uniqueBasenames_(const StringList& in) const;
    // The reference channel and the workflow flags; checks the inference options' bounds before any work.
    void readFlags_(const std::string& fasta);
    // Loads or makes the design, checks it against the inputs; returns the spectra files per fraction.
    std::map<unsigned, std::vector<std::string>> planFractions_(const StringList& in, const std::set<std::string>& in_basenames,
                                                                const std::string& design_file,
                                                                std::map<std::pair<std::string, unsigned>, unsigned>& fraction_group_of);

    // Per-run road.
    ExitCodes processRun_(const std::string& spectra_file, const std::string& id_file, unsigned fraction_group, unsigned fraction,
                          const std::string& fasta_file, std::set<std::string>& fixed_modifications,
                          std::set<std::string>& variable_modifications, ConsensusMap& run_map);

    // Steps of a run after the detection.
    void mapIdentifications_(ConsensusMap& multiplets, const FeatureMap& channel_features, const PeptideIdentificationList& peptide_ids,
                             const std::vector<ProteinIdentification>& protein_ids) const;
    Param resolverParameters_() const;
    void fixIdentifications_(ConsensusMap& multiplets, const FeatureMap& channel_features, const GroupArbiterAlgorithm& resolver,
                             const MSExperiment& centroided, const MSExperiment& blacklist) const;
    // Returns the number of identifications that contradict the labels of their multiplet.
    std::size_t resolveMultiplets_(ConsensusMap& multiplets, const GroupArbiterAlgorithm& resolver, const MSExperiment& blacklist, ConsensusMap& run_map) const;
    // Warnings for identifications whose labels no channel has and for those that contradict their multiplet.
    void warnLabelMismatches_(const std::string& id_file, const PeptideIdentificationList& peptide_ids, std::size_t contradicting) const;
    // Missing values, unlabelled identifications, one column per channel.
    void finishRunMap_(const std::string& spectra_file, ConsensusMap& run_map) const;

    // Multiplet detection of a run; the MS1 spectra are consumed.
    ExitCodes detectMultiplets_(const std::string& spectra_file, MSExperiment& ms1_spectra, ConsensusMap& multiplets, FeatureMap& features,
                                MSExperiment& blacklist, MSExperiment& centroided) const;

    // Identifications of a run.
    ExitCodes loadIdentifications_(const std::string& id_file, const std::string& spectra_file, const std::string& fasta_file,
                                   unsigned fraction_group, unsigned fraction, std::vector<ProteinIdentification>& protein_ids,
                                   PeptideIdentificationList& peptide_ids, std::set<std::string>& fixed_modifications,
                                   std::set<std::string>& variable_modifications, MSExperiment& ms1_spectra);
    // An error when no identification names a spectrum of the run; a warning with the count when some do not.
    ExitCodes checkSpectrumReferences_(const MSExperiment& all_spectra, const PeptideIdentificationList& peptide_ids, const std::string& id_file,
                                       const std::string& spectra_file) const;
    ExitCodes checkIdRuns_(const std::vector<ProteinIdentification>& protein_ids, const std::string& id_file) const;
    ExitCodes checkLabelsSearched_(const ProteinIdentification& run, const std::string& id_file) const;
    void checkDecoyAffix_(const std::string& affix, bool is_prefix, bool remember, const std::string& source_file);
    ExitCodes checkPepScores_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const;
    void resolveRepeatedIds_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const;

    // Alignment and linking of the runs of one fraction.
    ExitCodes alignAndLink_(std::vector<ConsensusMap>& run_maps, ConsensusMap& fraction_map) const;
    // One transformation per run; returns the linking window in seconds, none when the runs cannot be
    // aligned without '-force' (the reason logged).
    std::optional<double> alignRuns_(std::vector<ConsensusMap>& run_maps, std::vector<TransformationDescription>& transformations) const;
    void linkRuns_(std::vector<ConsensusMap>& maps, double window, ConsensusMap& out, const std::string& noun) const;
    std::vector<ConsensusMap> splitTargetedFeatures_(std::vector<ConsensusMap>& run_maps) const;
    // Checks and counts the identifications that linking handed to unidentified multiplets.
    void reportTransfers_(const std::vector<ConsensusMap>& run_maps, ConsensusMap& fraction_map) const;

    // The experiment after its fractions: annotations, protein inference, abundances, ratios, outputs.
    ExitCodes finishExperiment_(ConsensusMap& map, const std::set<std::string>& fixed_modifications, const std::string& out,
                                const std::string& out_cxml, const std::string& out_qpx);
    ExitCodes inferProteinGroups_(ConsensusMap& map, const std::set<std::string>& fixed_modifications);
    ExitCodes writeOutputs_(const ConsensusMap& map, const std::string& out, const std::string& out_cxml, const std::string& out_qpx) const;

    LabelChannelTable channels_;
    LabeledQuantSettings settings_;
    bool match_between_runs_ = false;
    bool knock_out_ = true;
    bool requantify_ = true;
    bool join_channels_ = true;
    bool targeted_quantification_ = true;
    ExperimentalDesign design_;
    std::string decoy_affix_;
    bool decoy_affix_is_prefix_ = true;
    bool decoy_affix_known_ = false;
  };
} // namespace Zelvor
