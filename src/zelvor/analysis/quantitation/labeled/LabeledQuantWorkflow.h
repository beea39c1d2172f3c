// Quantification of an MS1-labelled (SILAC, dimethyl, ...) experiment, run by run: identifications,
// multiplet detection and resolution, completion of missing channels; then alignment and linking of the
// runs of a fraction, and the experiment's protein inference, abundances, ratios and outputs.
//
// Sources: LabeledQuantWorkflow.cpp (set-up and the road of one run), LabeledRunIdentifications.cpp,
// LabeledRunLinking.cpp, LabeledExperimentFinish.cpp.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>
#include <zelvor/analysis/quantitation/labeled/MatchBetweenRuns.h>
#include <zelvor/analysis/quantitation/labeled/TransferGuides.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/ExperimentalDesign.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class GroupArbiterAlgorithm;

  // How a step ended (a program maps each to its exit code).
  enum class LabeledQuantStatus
  {
    OK,
    INPUT_EMPTY,
    OUTPUT_NOT_WRITABLE,
    UNEXPECTED_ERROR,
    INCOMPATIBLE_INPUT,
    NO_RESULT
  };

  class LabeledQuantWorkflow
  {
  public:
    struct Options
    {
      // The algorithm sections ("algorithm:", "label_mass_shifts:", "resolver:", "id_mapping:", "alignment:",
      // "linking:", "ProteinQuantification:", "ratios:"), as LabeledQuantSections::defaults() lays them out.
      Param parameters;
      std::string labels = "[][Lys8,Arg10]";
      std::uint32_t max_nr_labelled_aas = 0;
      double requantify_min_correlation = 0.5;
      double requantify_correlation_ratio = 0.3;
      bool match_between_runs = false;
      bool requantify = true;
      bool join_channels = true;
      bool targeted_quantification = true;
      // Go on past a missing label search and runs that cannot be aligned.
      bool force = false;
      std::string protein_quantification = "unique_peptides"; // or "strictly_unique_peptides", "shared_peptides"
      bool bayesian_inference = false;
      double protein_fdr = 0.05;
      bool picked_protein_fdr = false;
      double psm_fdr = 1.0;
      bool peptide_level_fdr = false; // "PSM+peptide": the best PSM q-value per peptide
      ProgressLogger::LogType log_type = ProgressLogger::NO_PROGRESS;
      // Receives the parameter trees handed to the algorithms (debug level 3) and fit notes (level 1).
      std::function<void(const std::string& text, const Param* tree, unsigned level)> debug;
    };

    // Builds the channel tables and the measurement settings; logs the channels.
    explicit LabeledQuantWorkflow(Options options);

    const LabelChannelTable& channels() const { return channels_; }
    const LabeledQuantSettings& settings() const { return settings_; }
    const Options& options() const { return options_; }
    void setDesign(ExperimentalDesign design) { design_ = std::move(design); }
    const ExperimentalDesign& design() const { return design_; }
    // The detection of partial multiplets supports up to four channels: switched off (with a warning) beyond.
    void limitPartialMultiplets();

    // With match between runs: the identification files of the runs of a fraction, whose identifications guide
    // the measurement of the multiplets that other runs' identifications will be transferred to.
    void collectTransferGuides(const std::vector<std::string>& id_files);

    // The road of one run: identifications, detection, resolution and completion into one map with a
    // column per channel.
    LabeledQuantStatus processRun(const std::string& spectra_file, const std::string& id_file, unsigned fraction_group, unsigned fraction,
                                  const std::string& fasta_file, std::set<std::string>& fixed_modifications,
                                  std::set<std::string>& variable_modifications, ConsensusMap& run_map);
    // Identifications of a run, and its MS1 spectra.
    LabeledQuantStatus loadIdentifications(const std::string& id_file, const std::string& spectra_file, const std::string& fasta_file,
                                           unsigned fraction_group, unsigned fraction, std::vector<ProteinIdentification>& protein_ids,
                                           PeptideIdentificationList& peptide_ids, std::set<std::string>& fixed_modifications,
                                           std::set<std::string>& variable_modifications, MSExperiment& ms1_spectra);
    // Multiplet detection of a run; the MS1 spectra are consumed.
    LabeledQuantStatus detectMultiplets(const std::string& spectra_file, MSExperiment& ms1_spectra, ConsensusMap& multiplets, FeatureMap& features,
                                        MSExperiment& blacklist, MSExperiment& centroided) const;

    // Alignment and linking of the runs of one fraction.
    LabeledQuantStatus alignAndLink(std::vector<ConsensusMap>& run_maps, ConsensusMap& fraction_map) const;
    // One transformation per run; returns the linking window in seconds, none when the runs cannot be
    // aligned without 'force' (the reason logged).
    std::optional<double> alignRuns(std::vector<ConsensusMap>& run_maps, std::vector<TransformationDescription>& transformations) const;

    // The experiment after its fractions: annotations, protein inference, abundances, ratios.
    LabeledQuantStatus quantifyExperiment(ConsensusMap& map, const std::set<std::string>& fixed_modifications);
    // Writes the outputs that are named (QPX directory, consensusXML, mzTab); nothing when the map cannot be
    // exported as QPX.
    LabeledQuantStatus writeOutputs(const ConsensusMap& map, const std::string& out, const std::string& out_cxml, const std::string& out_qpx) const;

    // The decoy affix of the first input that tells it; a later, different one is warned about. Only
    // affixes that are to be remembered count.
    void recordDecoyAffix(const std::string& affix, bool is_prefix, bool remember, const std::string& source_file);
    bool decoyAffixKnown() const { return decoy_affix_known_; }
    const std::string& decoyAffix() const { return decoy_affix_; }
    bool decoyAffixIsPrefix() const { return decoy_affix_is_prefix_; }

  private:
    void debug_(const std::string& text, const Param& tree, unsigned level) const;
    void debug_(const std::string& text, unsigned level) const;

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
    // Channels without signal of their own in the run (RunChannelSignal): a warning each, their values removed.
    void reportEmptyChannels_(const std::string& spectra_file, ConsensusMap& run_map) const;
    // Missing values, unlabelled identifications, one column per channel.
    void finishRunMap_(const std::string& spectra_file, ConsensusMap& run_map) const;

    // Checks of a run's identifications.
    // Matches the identifications to the spectra they name (SpectrumReferenceFit; references become native IDs) and logs
    // how. An error when none or most of them fit; a warning with the counts when some do not.
    LabeledQuantStatus checkSpectrumReferences_(const MSExperiment& all_spectra, PeptideIdentificationList& peptide_ids, const std::string& id_file,
                                                const std::string& spectra_file) const;
    LabeledQuantStatus checkIdRuns_(const std::vector<ProteinIdentification>& protein_ids, const std::string& id_file) const;
    LabeledQuantStatus checkLabelsSearched_(const ProteinIdentification& run, const std::string& id_file) const;
    LabeledQuantStatus checkPepScores_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const;
    void resolveRepeatedIds_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const;

    // Linking.
    void linkRuns_(std::vector<ConsensusMap>& maps, double window, ConsensusMap& out, const std::string& noun) const;
    std::vector<ConsensusMap> splitTargetedFeatures_(std::vector<ConsensusMap>& run_maps) const;
    // Checks and counts the identifications that linking handed to unidentified multiplets.
    void reportTransfers_(const std::vector<ConsensusMap>& run_maps, const MatchBetweenRuns::OwnPeptides& own, ConsensusMap& fraction_map) const;

    LabeledQuantStatus inferProteinGroups_(ConsensusMap& map, const std::set<std::string>& fixed_modifications);

    Options options_;
    TransferGuides guides_;
    LabelChannelTable channels_;
    LabeledQuantSettings settings_;
    bool knock_out_ = true;
    ExperimentalDesign design_;
    std::string decoy_affix_;
    bool decoy_affix_is_prefix_ = true;
    bool decoy_affix_known_ = false;
  };
} // namespace Zelvor
