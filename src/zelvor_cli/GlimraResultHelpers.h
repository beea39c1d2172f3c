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

  // The peptidoform-inference settings under `section` ("...:peptidoform") of the tool's parameters.
  PeptidoformInferenceConfig peptidoformInferenceConfig(const Param& parameters, const std::string& section);
} // namespace Zelvor
