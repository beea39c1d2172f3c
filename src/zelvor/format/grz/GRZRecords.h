// Records exchanged with a GRZ result file: extracted features, inference rows and the rows
// of the user-facing result export.
#pragma once

#include <zelvor/format/grz/GRZScoreMap.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  struct GRZTransitionRecord
  {
    std::int64_t transition_id = 0;
    double area_intensity = 0.0;
    double total_area_intensity = 0.0;
    double apex_intensity = 0.0;
    GRZScoreMap scores;
  };

  // One extracted peak group of a precursor in a run, with its per-level data.
  struct GRZFeatureRecord
  {
    std::int64_t precursor_id = 0;
    double exp_rt = 0.0;
    double exp_im = -1.0;
    double norm_rt = 0.0;
    double delta_rt = 0.0;
    double left_width = 0.0;
    double right_width = 0.0;

    bool has_ms1 = false;
    double ms1_area_intensity = 0.0;
    double ms1_apex_intensity = 0.0;
    GRZScoreMap ms1_scores;

    double ms2_area_intensity = 0.0;
    double ms2_total_area_intensity = 0.0;
    double ms2_apex_intensity = 0.0;
    double ms2_total_mi = 0.0;
    GRZScoreMap ms2_scores;

    std::vector<GRZTransitionRecord> transitions;
  };

  enum class InferenceLevel : int
  {
    Peptide = 1,
    Protein = 2,
    Gene = 3
  };

  enum class InferenceContext : int
  {
    Global = 0,
    ExperimentWide = 1,
    RunSpecific = 2
  };

  // Text stored in the CONTEXT column: "global", "experiment-wide", "run-specific".
  std::string inferenceContextText(InferenceContext context);

  // One scored peak group mapped to a peptide, protein or gene. Protein and gene rows name the
  // peptide they come from (one row per peptide and protein, shared peptides included). A
  // decoy peptide, protein or gene names the target it was made from (none when unknown), and a
  // decoy protein or gene row the target of its decoy peptide.
  struct LevelContextInputRow
  {
    std::optional<std::int64_t> run_id;
    std::int64_t id = 0;
    bool decoy = false;
    double score = 0.0;
    std::optional<std::int64_t> peptide_id;
    std::optional<std::int64_t> counterpart_id;
    std::optional<std::int64_t> peptide_counterpart_id;
  };

  struct LevelContextResultRow
  {
    std::optional<std::int64_t> run_id;
    std::int64_t id = 0;
    bool decoy = false;
    double score = 0.0;
    double pvalue = 0.0;
    double qvalue = 0.0;
    double pep = 0.0;
  };

  // Peptidoform inference input: a peak group with its peak-group and precursor evidence.
  struct IPFPrecursorRow
  {
    std::int64_t feature_id = 0;
    std::int64_t run_id = 0;
    std::int64_t precursor_id = 0;
    double peakgroup_pep = 1.0;
    // PEPs of the precursor evidence: from the MS1 scores, and from the transition-level scores of
    // the precursor-ion transitions measured in MS2 (NaN: no such evidence).
    double ms1_precursor_pep = std::numeric_limits<double>::quiet_NaN();
    double ms2_precursor_pep = std::numeric_limits<double>::quiet_NaN();
  };

  // An identifying transition of a peak group with its PEP and the peptidoforms it supports.
  struct IPFTransitionRow
  {
    std::int64_t feature_id = 0;
    std::int64_t transition_id = 0;
    double pep = 1.0;
    std::vector<std::int64_t> peptide_ids;
  };

  // A peak group aligned to a reference peak group of another run.
  struct IPFAlignmentRow
  {
    std::int64_t feature_id = 0;
    std::int64_t reference_feature_id = 0;
    double mapping_confidence = 0.0;
  };

  // A scored peak group as the alignment sees it.
  struct AlignmentPeakGroup
  {
    std::int64_t feature_id = 0;
    std::int64_t run_id = 0;
    std::int64_t precursor_id = 0;
    double library_rt = 0.0; // the run's RT calibrated to the library scale
    int rank = 1;
    double qvalue = 1.0;
    double pep = 1.0;
    bool decoy = false;
  };

  // A peak group aligned to the reference peak group of its precursor in another run.
  struct AlignedPeakGroup
  {
    std::int64_t feature_id = 0;
    std::int64_t reference_feature_id = 0;
    std::int64_t precursor_id = 0;
    std::int64_t run_id = 0;
    double delta_rt = 0.0; // aligned minus reference RT (library scale)
    double mapping_confidence = 0.0;
    double alignment_pep = 1.0;
  };

  struct IPFResultRow
  {
    std::int64_t feature_id = 0;
    std::int64_t peptide_id = 0;
    double precursor_peakgroup_pep = 1.0;
    double qvalue = 1.0;
    double pep = 1.0;
  };

  // How peptidoform (IPF) results enter the result export when SCORE_IPF is present: as the
  // peptidoform rows, beside the peptide rows, or not at all.
  enum class IpfRepresentation
  {
    Peptidoform = 0,
    Augmented = 1,
    Disable = 2
  };

  // Row filter of the result export.
  struct ResultTableExportFilterConfig
  {
    IpfRepresentation ipf_representation = IpfRepresentation::Peptidoform;
    bool transition_quantification = true;
    double max_transition_pep = 0.7;
    double ipf_max_peptidoform_pep = 0.4;
    double max_rs_peakgroup_qvalue = 0.05;
    bool use_peptide_scores = true;
    double max_global_peptide_qvalue = 0.01;
    bool use_protein_scores = true;
    double max_global_protein_qvalue = 0.01;
    bool use_gene_scores = false;
    double max_global_gene_qvalue = 0.01;
    bool use_alignment = false;
    double max_alignment_pep = 0.7;
    bool exclude_decoys = true;
    // Peak groups whose quality (VAR_PEAK_QUALITY) is below it are left out, targets and decoys
    // alike; the error statistics before the export saw them all.
    double min_peak_quality = -std::numeric_limits<double>::infinity();

    bool operator==(const ResultTableExportFilterConfig&) const = default;
  };

  // One exported peak group (the best-ranked one of its precursor in its run).
  struct ResultTableExportRow
  {
    std::int64_t run_id = 0;
    std::string run_name;
    std::int64_t feature_id = 0;
    std::int64_t precursor_id = 0;
    std::string precursor_label;
    std::int64_t peptide_id = -1;
    std::string modified_sequence;
    std::string unmodified_sequence;
    int charge = 0;
    double precursor_mz = 0.0;
    std::string protein_accessions; // ';'-joined, sorted
    std::string gene_names;         // ';'-joined, sorted
    std::int64_t protein_group_id = -1; // single protein of a proteotypic peptide, else -1
    std::int64_t gene_group_id = -1;
    bool decoy = false;
    double rt = 0.0;
    double left_width = 0.0;
    double right_width = 0.0;
    double ms2_area_intensity = 0.0;
    // Sum of the detecting transitions' areas; NaN when not computed.
    double transition_intensity = 0.0;
    int transitions_used = 0;
    double score = 0.0;
    double qvalue = 0.0;
    double pep = 0.0;
    std::optional<double> peptide_qvalue;
    std::optional<double> protein_qvalue;
    std::optional<double> gene_qvalue;
    // Peptidoform inference (augmented representation): the most probable peptidoform and its PEP.
    std::string ipf_peptidoform;
    std::optional<double> ipf_pep;

    // The quantity used by the matrices: transition sum when computed, else the MS2 area.
    double quantity() const;
  };
} // namespace Zelvor
