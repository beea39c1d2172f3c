// The export stage of a DIA workflow: the feature-score tables, the results table and the
// quantification matrices, read from the working GRZ file or a GRZPQ archive.
#pragma once

#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>
#include <zelvor/analysis/dia/workflow/WorkflowTasks.h>
#include <zelvor/format/grz/GlimraParquetExportConfig.h>

#include <functional>
#include <string>
#include <vector>

namespace Zelvor
{
  class GRZFile;
  class GRZParquetFile;

  struct ExportStageOptions
  {
    std::vector<ExportTask> targets; // in the order they are written
    std::string prefix;              // the output path up to the table's suffix
    // Each export's settings, read when its target is reached: a refused setting fails that
    // target after the earlier ones are written.
    std::function<GlimraResultsExportConfig()> results;
    std::function<GlimraMatrixExportConfig(GlimraMatrixLevel)> matrix;
    std::function<GlimraParquetExportConfig()> parquet;

    // Whether some target reads transition-level data (a GRZPQ archive loads it only then).
    bool needsTransitionData() const;
  };

  namespace ExportStage
  {
    // Writes the targets. Rows are read once per distinct filter on the source's one connection;
    // the tables are built and written beside the next targets when more than one thread is allowed.
    void run(GRZFile& source, const ExportStageOptions& options);
    void run(GRZParquetFile& source, const ExportStageOptions& options);
  } // namespace ExportStage
} // namespace Zelvor
