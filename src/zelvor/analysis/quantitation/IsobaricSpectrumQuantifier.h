// Reporter-ion quantification of the identified spectra of one isobaric run: for every group of
// identifications of one spectrum, the spectrum carrying the reporter ions (the MS3 spectrum of the
// identified MS2 spectrum where the run has MS3 spectra, else the MS2 spectrum) is read, corrected
// for isotope impurities and turned into one consensus feature. Groups are quantified in parallel.
#pragma once

#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>
#include <zelvor/analysis/quantitation/IsobaricPurityCalculator.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/Matrix.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  class IsobaricQuantitationMethod;

  // Key of the meta value that records the input file an identification came from.
  extern const std::string ID_MERGE_INDEX;

  // Settings that every spectrum of a run needs.
  struct IsobaricQuantSettings
  {
    const IsobaricQuantitationMethod* method = nullptr;
    const IsobaricChannelExtractor* extractor = nullptr;
    std::string run_identifier; // stamped on every identification that leaves a group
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

  // One spectra file with its identifications grouped by spectrum, and what quantifying them yields.
  struct IsobaricFileState
  {
    std::uint64_t file_index = 0;
    std::string spectra_path;
    std::string id_path;
    MSExperiment spectra;
    std::unordered_map<std::string, std::size_t> ms2_index; // native identifier -> spectrum index
    bool has_ms3 = false;
    std::vector<PeptideIdentificationList> groups;
    std::vector<std::string> group_references;
    PeptideIdentificationList unassigned;
    ConsensusMap file_map; // feature i belongs to group i; empty when the group was not quantified
    std::vector<ChannelQC> channel_stats;
    std::uint64_t missing_count = 0; // groups naming no MS2 spectrum of the file
    std::string missing_example;
    std::uint64_t no_precursor_count = 0;
    std::string no_precursor_example;
    std::uint64_t skipped_count = 0; // groups without MS3 spectrum or whose scan window misses reporter ions
    // Protein hits of the identification file before and after the protein score filter, and their score range.
    std::size_t protein_hits_read = 0;
    std::size_t protein_hits_kept = 0;
    double protein_score_low = std::numeric_limits<double>::infinity();
    double protein_score_high = -std::numeric_limits<double>::infinity();
  };

  class IsobaricSpectrumQuantifier
  {
  public:
    explicit IsobaricSpectrumQuantifier(const IsobaricQuantSettings& settings);

    // Gives every identification of a group that names an MS2 spectrum of the file and lacks a retention
    // time or m/z those of that spectrum (search results often carry neither).
    static void fillSpectrumPositions(IsobaricFileState& file);

    // Fills the positions (above), then quantifies every group of the file (feature i of file_map for group i). Groups that cannot be
    // quantified give their identifications to `unassigned`; missing spectra are counted. A failure
    // inside leaves as the exception of the lowest group index.
    void quantifyGroups(IsobaricFileState& file) const;

    // Fills a feature from the quantification spectrum q of MS2 spectrum v and moves the group in.
    void fillConsensusFeature(ConsensusFeature& feature, PeptideIdentificationList& group, const MSExperiment& spectra, long v, long q,
                              const std::vector<double>& corrected, const IsobaricPurities& purities, std::uint64_t file_index) const;

    // Gives an identification the run identifier and the index of its file.
    void stamp(PeptideIdentification& id, std::uint64_t file_index) const;

  private:
    enum class Outcome : unsigned char
    {
      QUANTIFIED,
      MISSING_SPECTRUM,
      SKIPPED,
      NO_PRECURSOR
    };

    Outcome quantifyGroup(IsobaricFileState& file, std::size_t i) const;
    // SPS precursors of q that match a b/y fragment of the group's one peptide; false when not counted.
    bool countSpsMatches(const PeptideIdentificationList& group, const MSSpectrum& ms2, const MSSpectrum& quant, int& matched,
                         int& precursors) const;
    void bookkeep(IsobaricFileState& file, const std::vector<Outcome>& outcomes) const;

    const IsobaricQuantSettings& settings_;
  };
} // namespace Zelvor
