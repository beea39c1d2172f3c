// HeavyLightQuant: quantification of MS1-labelled (SILAC, dimethyl, ...) LC-MS/MS experiments.
#pragma once

#include "ChannelMeasurement.h"
#include "TargetedMeasurement.h"

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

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
  class ElutionPeakDetection;
  class PeakIntegrator;
  class FeatureHandle;
  class FeatureMap;
  class GroupArbiterAlgorithm;
  class ResidueModification;

  // Meta-value keys of the workflow.
  namespace MS1LabelKeys
  {
    extern const std::string REQUANTIFIED_LABELS;
    extern const std::string REQUANTIFIED_RUNS;
    extern const std::string TARGETED_RUNS;
    extern const std::string REQUANTIFIED_CHANNEL_IDS;
    extern const std::string CHANNEL;
    extern const std::string LABELED_SEQUENCE;
    extern const std::string REMOVED_LABELS;
    extern const std::string FAIMS_CV;
  } // namespace MS1LabelKeys

  // A label carrying deuterium: the number of 2H atoms and their isotopic enrichment.
  struct DeuteriumLabel
  {
    std::uint32_t count = 0;
    double enrichment = 1.0;
  };

  class DRUVHeavyLightQuant : public DRUVBase
  {
  public:
    DRUVHeavyLightQuant();
    ~DRUVHeavyLightQuant() override = default;

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

    // Labels and channels.
    void initLabels_();
    void checkQPXLabels_() const;
    unsigned channelOfLabels_(const std::vector<std::string>& short_names) const;
    std::string shortLabelOf_(const ResidueModification& modification, char residue) const;
    void stripLabels_(PeptideHit& hit) const;
    AASequence unlabeledSequence_(const PeptideHit& hit) const;

    // Per-run road.
    ExitCodes processRun_(const std::string& spectra_file, const std::string& id_file, unsigned fraction_group, unsigned fraction,
                          const std::string& fasta_file, std::set<std::string>& fixed_modifications,
                          std::set<std::string>& variable_modifications, ConsensusMap& run_map);

    // Multiplet detection of a run; the MS1 spectra are consumed.
    ExitCodes detectMultiplets_(const std::string& spectra_file, MSExperiment& ms1_spectra, ConsensusMap& multiplets, FeatureMap& features,
                                MSExperiment& blacklist, MSExperiment& centroided) const;
    // The detection's m/z tolerance in Th at this m/z.
    double mzToleranceTh_(double mz) const;

    // Channel measurement from paired MS1 peaks.
    using ForbiddenPeakTest = std::function<bool(const MSSpectrum&, std::size_t)>;
    int maxIsotopeIndex_() const;
    bool isotopeOfOtherChannel_(double mz, int charge, const std::vector<double>& channel_mzs, std::size_t own_index) const;
    double lowerIsotopeIntensity_(const MSSpectrum& spectrum, double mz) const;
    std::vector<double> lowerIsotopeAllowances_(const GroupArbiterAlgorithm& resolver, const PeptideHit& hit) const;
    ChannelMeasurement measureChannel_(const MSExperiment& spectra, const MSExperiment& blacklist, const ForbiddenPeakTest& forbidden,
                                       const std::optional<double>& cv, double rt_start, double rt_end, double target_mz, int charge,
                                       const std::vector<double>& channel_mzs, std::size_t isotopes, double reference_mz, double reference_intensity,
                                       double allowance, bool check_correlation) const;

    // Merging partial multiplets that flank a larger multiplet of the same peptide; returns the channel features.
    bool mzWithinTolerance_(const FeatureHandle& a, const FeatureHandle& b) const;
    FeatureMap mergeFlankingMultiplets_(ConsensusMap& multiplets, const FeatureMap& detected, std::map<std::uint64_t, std::uint64_t>& owner_mapping) const;
    void remapBlacklistOwners_(MSExperiment& blacklist, const std::map<std::uint64_t, std::uint64_t>& owner_mapping) const;

    // Joining partial multiplets that are other channels of an identified partial multiplet.
    void joinChannelsOfIdentifiedPeptides_(ConsensusMap& multiplets, const FeatureMap& features, const GroupArbiterAlgorithm& resolver,
                                           const MSExperiment& spectra, const MSExperiment& blacklist) const;

    // Re-quantification of the channels the detection did not find, from the MS1 peaks at their expected position.
    void requantifyMissingChannels_(ConsensusMap& run_map, const FeatureMap& features, const MSExperiment& spectra, const MSExperiment& blacklist,
                                    bool owners, const GroupArbiterAlgorithm& resolver) const;
    // On a linked map: the re-quantified channels of the identifications become per-feature runs and labels.
    void annotateRequantified_(ConsensusMap& linked) const;

    // Targeted quantification of identified peptides without a multiplet in the run.
    void quantifyTargeted_(ConsensusMap& run_map, const ConsensusMap& multiplets, const FeatureMap& features, const GroupArbiterAlgorithm& resolver,
                           const MSExperiment& spectra, const MSExperiment& blacklist,
                           const std::optional<std::map<std::uint64_t, std::string>>& owner_peptides) const;

    // Measures one targeted identification; 0 measured (out written), 1 no clean elution peak of the identified
    // channel, 2 isotope pattern not fitting.
    int measureTargetedPeptide_(const TargetedPeptide& peptide, const PeptideHit& hit, const MSExperiment& spectra, const MSExperiment& blacklist,
                                const ForbiddenPeakTest& forbidden, const ElutionPeakDetection& detector, const PeakIntegrator& integrator,
                                TargetedMeasurement& out) const;
    // On a linked map: the runs in which a feature is targeted.
    void annotateTargeted_(ConsensusMap& linked) const;

    // Identification fixes after mapping.
    void keepClosestMultiplet_(ConsensusMap& multiplets) const;
    void attachUndetectedChannelIds_(ConsensusMap& multiplets, const FeatureMap& channel_features, const GroupArbiterAlgorithm& resolver) const;
    void dropContradictingIds_(ConsensusMap& multiplets, const GroupArbiterAlgorithm& resolver) const;

    // Identifications of a run.
    ExitCodes loadIdentifications_(const std::string& id_file, const std::string& spectra_file, const std::string& fasta_file,
                                   unsigned fraction_group, unsigned fraction, std::vector<ProteinIdentification>& protein_ids,
                                   PeptideIdentificationList& peptide_ids, std::set<std::string>& fixed_modifications,
                                   std::set<std::string>& variable_modifications, MSExperiment& ms1_spectra);
    ExitCodes checkIdRuns_(const std::vector<ProteinIdentification>& protein_ids, const std::string& id_file) const;
    ExitCodes checkLabelsSearched_(const ProteinIdentification& run, const std::string& id_file) const;
    void checkDecoyAffix_(const std::string& affix, bool is_prefix, bool remember, const std::string& source_file);
    ExitCodes checkPepScores_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const;
    void resolveRepeatedIds_(PeptideIdentificationList& peptide_ids, const std::string& id_file) const;

    // Alignment and linking of the runs of one fraction.
    void alignAndLink_(std::vector<ConsensusMap>& run_maps, ConsensusMap& fraction_map) const;
    // One transformation per run; returns the linking window in seconds.
    double alignRuns_(std::vector<ConsensusMap>& run_maps, std::vector<TransformationDescription>& transformations) const;
    void linkRuns_(std::vector<ConsensusMap>& maps, double window, ConsensusMap& out, const std::string& noun) const;
    std::vector<ConsensusMap> splitTargetedFeatures_(std::vector<ConsensusMap>& run_maps) const;

    // The experiment after its fractions: annotations, protein inference, abundances, ratios, outputs.
    ExitCodes finishExperiment_(ConsensusMap& map, const std::set<std::string>& fixed_modifications, const std::string& out,
                                const std::string& out_cxml, const std::string& out_qpx);
    ExitCodes inferProteinGroups_(ConsensusMap& map, const std::set<std::string>& fixed_modifications);
    // Removes handles of targeted evidences that lack a channel; returns them as (feature index, handles).
    std::vector<std::pair<std::size_t, std::vector<FeatureHandle>>> filterAbundanceEvidences_(ConsensusMap& map) const;
    ExitCodes writeOutputs_(const ConsensusMap& map, const std::string& out, const std::string& out_cxml, const std::string& out_qpx) const;

    std::string labels_;
    std::uint32_t max_nr_labelled_aas_ = 0;
    std::size_t channel_count_ = 0;
    std::vector<std::string> channel_labels_;
    std::vector<std::pair<std::string, std::string>> label_long_names_;
    std::vector<std::set<std::string>> channel_label_sets_;
    std::map<std::string, DeuteriumLabel> deuterium_labels_;
    std::vector<std::string> channel_descriptions_;
    std::map<std::string, std::vector<std::string>> long_to_short_labels_;
    bool match_between_runs_ = false;
    bool knock_out_ = true;
    bool requantify_ = true;
    bool join_channels_ = true;
    double requantify_min_correlation_ = 0.5;
    double requantify_correlation_ratio_ = 0.3;
    bool targeted_quantification_ = true;
    ExperimentalDesign design_;
    std::string decoy_affix_;
    bool decoy_affix_is_prefix_ = true;
    bool decoy_affix_known_ = false;
  };
} // namespace Zelvor
