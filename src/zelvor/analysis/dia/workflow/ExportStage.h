// The export stage of a DIA workflow: the feature-score tables, the results table and the
// quantification matrices, read from the working GRZ file or a GRZPQ archive.
#pragma once

#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>
#include <zelvor/analysis/dia/workflow/WorkflowTasks.h>
#include <zelvor/base/PoolResult.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grz/GlimraParquetExportConfig.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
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
    // The scoring's peak-group quality cut, applied to the results and matrix rows, targets and
    // decoys alike: the error statistics were estimated on every peak group, as a cut when
    // picking would leave them no decoys (absent peptides and decoys lack the same peaks).
    double min_peak_quality = -std::numeric_limits<double>::infinity();
    ProgressLogger::LogType log_type = ProgressLogger::NO_PROGRESS; // of each target's progress

    // The results table's and a matrix's settings with the quality cut.
    GlimraResultsExportConfig resultsConfig() const;
    GlimraMatrixExportConfig matrixConfig(GlimraMatrixLevel level) const;
    // Whether some target reads transition-level data (a GRZPQ archive loads it only then).
    bool needsTransitionData() const;
  };

  // The export's reads of a GRZ working file that do not depend on the inference's results (see
  // GRZFile::readResultTableExportDraft), one per distinct row filter of the targets, started on the
  // pool to run beside the inference. Nothing may write to the file before finish() has returned:
  // their connections would hold it. A read that failed is dropped; the export then reads those
  // rows itself and meets the failure where it would have met it without them.
  class ExportDrafts
  {
  public:
    using Drafts = std::vector<std::pair<ResultTableExportFilterConfig, std::shared_ptr<GRZFile::ExportRowsDraft>>>;

    ExportDrafts() = default;
    // None with a thread budget of 1, without results or matrix targets, or when a target's
    // settings are refused (the export reports that).
    static ExportDrafts start(const std::string& working_file, const ExportStageOptions& options);
    // Waits for the reads; once more does nothing.
    void finish();
    // The draft read for `filter`, taken out of this (null when none was read).
    std::shared_ptr<GRZFile::ExportRowsDraft> take(const ResultTableExportFilterConfig& filter);

  private:
    PoolResult<Drafts> reading_;
    Drafts drafts_;
  };

  namespace ExportStage
  {
    // Writes the targets. Rows are read once per distinct filter on the source's one connection;
    // the tables are built and written beside the next targets when more than one thread is allowed.
    void run(GRZFile& source, const ExportStageOptions& options);
    // The same, the rows finished from the drafts read beside the inference where there are any.
    void run(GRZFile& source, const ExportStageOptions& options, ExportDrafts drafts);
    void run(GRZParquetFile& source, const ExportStageOptions& options);
    // The exports of the working GRZ file into `out_dir` (made), after the drafts' reads; nothing
    // without targets.
    void run(const std::string& working_file, const ExportStageOptions& options, const std::string& out_dir,
             ExportDrafts drafts);
  } // namespace ExportStage
} // namespace Zelvor
