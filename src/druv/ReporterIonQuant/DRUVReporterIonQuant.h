// ReporterIonQuant: reads spectra and identification files in pairs, groups the identifications
// by spectrum, quantifies the reporter ions of every identified spectrum (MS3 where present, else
// MS2) with purity and isotope correction, then merges the files, infers proteins under FDR
// control, computes peptide and protein abundances and writes QPX, consensusXML and mzTab.
#pragma once

#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/Matrix.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zelvor
{
  class IDMergerAlgorithm;

  // Key of the meta value that records the input pair an identification came from.
  extern const std::string ID_MERGE_INDEX;

  class DRUVReporterIonQuant : public DRUVBase
  {
  public:
    DRUVReporterIonQuant();
    ~DRUVReporterIonQuant() override;

    // Orders identifications of one spectrum by their best target hit (best first, those without
    // a target hit last, ties in file order).
    struct BestTargetHitOrder
    {
      bool higher_better = true;
      bool operator()(const PeptideIdentification& a, const PeptideIdentification& b) const;
    };

    // Settings that every spectrum of a run needs (read once in main_).
    struct RunSettings
    {
      const IsobaricQuantitationMethod* method = nullptr;
      const IsobaricChannelExtractor* extractor = nullptr;
      bool calculate_id_purity = false;
      bool count_sps_matches = false;
      double sps_tolerance = 20.0;
      bool sps_tolerance_ppm = true;
      double min_reporter_intensity = 0.0;
      bool isotope_correction = true;
      bool normalization = false;
      Matrix<double> correction_matrix;
      bool purity_interpolation = true;
      double precursor_isotope_deviation = 10.0;
      double reporter_mass_shift = 0.002;
    };

    // State of one input pair, from reading to the closing steps.
    struct FileState
    {
      std::uint64_t file_index = 0;
      std::string spectra_path;
      std::string id_path;
      MSExperiment spectra;
      std::unordered_map<std::string, std::size_t> ms2_index;
      bool has_ms3 = false;
      std::vector<PeptideIdentificationList> groups;
      std::vector<std::string> group_references;
      PeptideIdentificationList unassigned;
      ConsensusMap file_map;
      std::vector<ChannelQC> channel_stats;
      std::uint64_t missing_count = 0;
      std::string missing_example;
      std::uint64_t no_precursor_count = 0;
      std::string no_precursor_example;
    };

    // Pure steps, public for the tests.
    static std::string makeRunIdentifier_(const std::string& prefix, bool fixed_time = false);
    static void filterProteinHitsByScore_(std::vector<ProteinIdentification>& runs, double threshold);
    static bool sortGroupByBestTargetHit_(PeptideIdentificationList& group);
    static std::size_t creditConflictingSpectra_(ConsensusMap& map);
    // (quant purity, precursor purity); -1 means not computed.
    static std::pair<double, double> computePurities_(long q, long v, long w, const MSExperiment& spectra, bool has_ms3,
                                                      double precursor_isotope_deviation, bool calculate_id_purity,
                                                      bool purity_interpolation);

    const std::map<std::string, std::unique_ptr<IsobaricQuantitationMethod>>& methods() const { return quant_methods_; }

    // The parallel quantification of a file's groups; a failure inside is rethrown after the loop
    // (that of the lowest group index).
    void quantifySpectrumGroups_(FileState& file, const RunSettings& settings) const;

  protected:
    Param getSubsectionDefaults_(const std::string& section) const override;
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

  private:
    void addMethod_(std::unique_ptr<IsobaricQuantitationMethod> method, const std::string& display_name);
    void loadSpectra_(const std::string& path, MSExperiment& spectra) const;
    void readAndGroup_(FileState& file, const RunSettings& settings, IDMergerAlgorithm& merger, ConsensusMap& merged) const;
    void fillConsensusFeature_(ConsensusFeature& feature, PeptideIdentificationList& group, const MSExperiment& spectra, long v, long q,
                               const std::vector<double>& corrected, const IsobaricQuantitationMethod& method,
                               const std::pair<double, double>& purities, double min_reporter_intensity,
                               std::uint64_t file_index) const;
    void closeFile_(FileState& file, const RunSettings& settings, ConsensusMap& merged) const;
    ExitCodes finishRun_(ConsensusMap& merged, IDMergerAlgorithm& merger, const std::string& design_path, const Param& quant_params,
                         bool bayesian, const std::string& out_cxml, const std::string& out_mztab, const std::string& out_qpx,
                         const IsobaricQuantitationMethod& method);
    void stampIdentification_(PeptideIdentification& id, std::uint64_t file_index) const;

    std::string run_identifier_;
    std::map<std::string, std::unique_ptr<IsobaricQuantitationMethod>> quant_methods_;
    std::map<std::string, std::string> method_display_names_;
  };
} // namespace Zelvor
