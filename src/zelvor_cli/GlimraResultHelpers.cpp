/*
 * Turns the tool's Param tree into typed export and inference settings. Each reader builds full
 * keys by joining a section or prefix with a key name, reads flags through getFlag and numbers by
 * casting the Param value to double, and returns a filled config struct. exportTasks picks which
 * exports run. resultsExportConfig and matrixExportConfig both build their filter with
 * getExportFilterConfig_, under the "results" or the "matrix" section, so the two exports read
 * separate sets of the same filter keys. Unknown text choices fall back to a default instead of
 * failing; only matrix:top_n is range-checked.
 */
#include <zelvor_cli/GlimraResultHelpers.h>

#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Zelvor
{
  std::vector<std::string> rescoreLevelNames()
  {
    // Copies the names in the order ResultRescorer::names_of_level holds them, so index i still
    // names level i.
    return {ResultRescorer::names_of_level.begin(), ResultRescorer::names_of_level.end()};
  }

  // `section` carries no trailing ':'; the lambdas add it. For example, section
  // "Inference:peptidoform" and key "ipf_h0" give "Inference:peptidoform:ipf_h0".
  PeptidoformInferenceConfig peptidoformInferenceConfig(const Param& parameters, const std::string& section)
  {
    auto yes = [&](const char* key) { return getFlag(parameters, section + ":" + key); };
    // Casts the Param value to double, so integer-valued entries are read as numbers too.
    auto number = [&](const char* key) { return static_cast<double>(parameters.getValue(section + ":" + key)); };
    PeptidoformInferenceConfig config;
    config.ipf_ms1_scoring = yes("ipf_ms1_scoring");
    config.ipf_ms2_scoring = yes("ipf_ms2_scoring");
    config.ipf_h0 = yes("ipf_h0");
    config.ipf_grouped_fdr = yes("ipf_grouped_fdr");
    config.ipf_max_peakgroup_pep = number("ipf_max_peakgroup_pep");
    config.ipf_max_precursor_pep = number("ipf_max_precursor_pep");
    config.ipf_max_precursor_peakgroup_pep = number("ipf_max_precursor_peakgroup_pep");
    config.ipf_max_transition_pep = number("ipf_max_transition_pep");
    config.propagate_signal_across_runs = yes("propagate_signal_across_runs");
    config.ipf_min_alignment_mapping_confidence = number("ipf_min_alignment_mapping_confidence");
    config.across_run_confidence_threshold = number("across_run_confidence_threshold");
    return config;
  }

  ResultTableExportFilterConfig getExportFilterConfig_(const Param& parameters, const std::string& section)
  {
    // Reads the parameter as text; used only for the ipf choice below.
    auto text = [&](const char* key) { return parameters.getValue(section + ":" + key).toString(); };
    auto yes = [&](const char* key) { return getFlag(parameters, section + ":" + key); };
    auto number = [&](const char* key) { return static_cast<double>(parameters.getValue(section + ":" + key)); };
    ResultTableExportFilterConfig filter;
    const std::string ipf = text("ipf");
    // The match is exact and case-sensitive: "augmented" gives Augmented and "disable" gives
    // Disable. Any other string, including a misspelling, gives Peptidoform.
    filter.ipf_representation = ipf == "augmented" ? IpfRepresentation::Augmented
                              : ipf == "disable" ? IpfRepresentation::Disable
                                                 : IpfRepresentation::Peptidoform;
    filter.transition_quantification = yes("transition_quantification");
    filter.max_transition_pep = number("max_transition_pep");
    filter.ipf_max_peptidoform_pep = number("ipf_max_peptidoform_pep");
    filter.max_rs_peakgroup_qvalue = number("max_rs_peakgroup_qvalue");
    filter.use_peptide_scores = yes("use_peptide_scores");
    filter.max_global_peptide_qvalue = number("max_global_peptide_qvalue");
    filter.use_protein_scores = yes("use_protein_scores");
    filter.max_global_protein_qvalue = number("max_global_protein_qvalue");
    filter.use_gene_scores = yes("use_gene_scores");
    filter.max_global_gene_qvalue = number("max_global_gene_qvalue");
    filter.use_alignment = yes("use_alignment");
    filter.max_alignment_pep = number("max_alignment_pep");
    filter.exclude_decoys = yes("exclude_decoys");
    return filter;
  }

  namespace
  {
    GlimraTableFormat formatAt(const Param& parameters, const std::string& key)
    {
      // Only the exact text "parquet" selects PARQUET; every other value, including an empty one,
      // gives TSV.
      return parameters.getValue(key).toString() == "parquet" ? GlimraTableFormat::PARQUET : GlimraTableFormat::TSV;
    }
  } // namespace

  // `prefix` is glued directly before the key, so it must be empty or end with ':'. For example,
  // "Export:" + "parquet:run" gives "Export:parquet:run". Tasks are appended in a fixed order:
  // feature scores, then results, then matrices.
  std::vector<ExportTask> exportTasks(const Param& parameters, const std::string& prefix)
  {
    std::vector<ExportTask> tasks;
    if (getFlag(parameters, prefix + "parquet:run")) tasks.push_back({ExportKind::FeatureScores, PRECURSOR_LEVEL});
    if (getFlag(parameters, prefix + "results:run")) tasks.push_back({ExportKind::Results, PRECURSOR_LEVEL});
    // The array index is cast to GlimraMatrixLevel, so the entries must follow that enum's values,
    // with precursor as 0. The loop bound 4 must match the array length.
    static const char* const selectors[] = {"matrix:precursor", "matrix:peptide", "matrix:protein", "matrix:gene"};
    for (int level = 0; level < 4; ++level)
    {
      if (getFlag(parameters, prefix + selectors[level]))
        tasks.push_back({ExportKind::Matrix, static_cast<GlimraMatrixLevel>(level)});
    }
    return tasks;
  }

  GlimraResultsExportConfig resultsExportConfig(const Param& parameters, const std::string& prefix)
  {
    GlimraResultsExportConfig config;
    // Reads the filter keys under "<prefix>results", separate from the matrix export's copy.
    config.filter = getExportFilterConfig_(parameters, prefix + "results");
    config.format = formatAt(parameters, prefix + "results:format");
    return config;
  }

  GlimraMatrixExportConfig matrixExportConfig(const Param& parameters, const std::string& prefix, GlimraMatrixLevel level)
  {
    GlimraMatrixExportConfig config;
    // Uses the filter keys under "<prefix>matrix", so matrix filtering can differ from the results
    // export.
    config.filter = getExportFilterConfig_(parameters, prefix + "matrix");
    config.level = level;
    const std::string normalization = parameters.getValue(prefix + "matrix:normalization").toString();
    // Any value other than "median" or "medianmedian" gives None.
    config.normalization = normalization == "median"         ? GlimraMatrixNormalization::Median
                           : normalization == "medianmedian" ? GlimraMatrixNormalization::MedianMedian
                                                             : GlimraMatrixNormalization::None;
    const int top_n = static_cast<int>(parameters.getValue(prefix + "matrix:top_n"));
    // A negative top_n is rejected at every level. Zero is accepted only at PRECURSOR_LEVEL. For
    // example, top_n 0 passes for precursors, throws for peptides, and -1 throws for both.
    if (top_n < 0 || (top_n < 1 && level != PRECURSOR_LEVEL))
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Parameter '" + prefix + "matrix:top_n' must be >= 1 for peptide/protein/gene "
                                        "matrix export and >= 0 for precursor export.");
    }
    config.top_n = top_n;
    config.consistent_top = getFlag(parameters, prefix + "matrix:consistent_top");
    config.format = formatAt(parameters, prefix + "matrix:format");
    return config;
  }

  GlimraParquetExportConfig parquetExportConfig(const Param& parameters, const std::string& prefix)
  {
    GlimraParquetExportConfig config;
    // Both flags are read from the "parquet" section, the same one whose "run" flag adds the
    // FeatureScores task.
    config.include_transition_data = getFlag(parameters, prefix + "parquet:include_transition_data");
    config.exclude_decoys = getFlag(parameters, prefix + "parquet:exclude_decoys");
    return config;
  }
} // namespace Zelvor
