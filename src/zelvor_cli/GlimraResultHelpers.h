// Helpers shared by the DIA programs that rescore, infer on and export GRZ result files.
#pragma once

#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraQuantMatrix.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>
#include <zelvor/analysis/dia/inference/PeptidoformInferenceConfig.h>
#include <zelvor/analysis/dia/workflow/WorkflowTasks.h>
#include <zelvor/format/grz/GRZRecords.h>
#include <zelvor/format/grz/GlimraParquetExportConfig.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Zelvor
{
  class Param;

  // The rescoring level names, in the order of their level numbers.
  std::vector<std::string> rescoreLevelNames();

  // The fourteen filter options below `section` (no trailing ':'), read from the tool parameters.
  ResultTableExportFilterConfig getExportFilterConfig_(const Param& parameters, const std::string& section);

  // The export settings that ResultTableExport and SweepPipeline share, below `prefix` ("" or
  // "Export:") of the tool's parameters: the selected exports in the order they are written
  // (feature scores, results, matrices from precursor to gene level), and each export's settings.
  std::vector<ExportTask> exportTasks(const Param& parameters, const std::string& prefix);
  GlimraResultsExportConfig resultsExportConfig(const Param& parameters, const std::string& prefix);
  // Throws InvalidValue for a `matrix:top_n` below 1 (below 0 at precursor level).
  GlimraMatrixExportConfig matrixExportConfig(const Param& parameters, const std::string& prefix, GlimraMatrixLevel level);
  GlimraParquetExportConfig parquetExportConfig(const Param& parameters, const std::string& prefix);

  // Help texts of the across-run propagation keys of peptidoform inference.
  namespace PropagationHelp
  {
    inline constexpr const char* propagate_signal_across_runs =
      "Propagate confident transition evidence across aligned runs: a peak group aligned to its precursor's "
      "reference peak group in another run (FEATURE_MS2_ALIGNMENT_CANDIDATE, written when the peak groups of two or "
      "more runs are rescored) takes each identifying transition that the reference holds at a PEP up to "
      "across_run_confidence_threshold at the lower of the two PEPs. Acts only where that alignment exists.";
    inline constexpr const char* ipf_min_alignment_mapping_confidence =
      "Minimum mapping confidence (the RT agreement, 0 to 1) of an alignment used for across-run propagation. Acts "
      "only with propagate_signal_across_runs.";
    inline constexpr const char* across_run_confidence_threshold =
      "Maximum transition PEP (in the reference peak group) eligible for across-run propagation. Acts only with "
      "propagate_signal_across_runs.";
  } // namespace PropagationHelp

  // The peptidoform-inference settings under `section` ("...:peptidoform") of the tool's parameters.
  PeptidoformInferenceConfig peptidoformInferenceConfig(const Param& parameters, const std::string& section);
} // namespace Zelvor
