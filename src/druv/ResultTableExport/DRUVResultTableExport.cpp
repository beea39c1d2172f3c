/*
 * Implements the ResultTableExport tool. It registers three option groups: feature-score parquet,
 * the filtered results table and quantification matrices. The enabled selectors become export
 * tasks, and each task writes one or two tables under a shared path prefix. Every written path
 * joins an OutputGroup that is committed only after the last task. All matrix tasks share one read
 * of the result rows.
 */
#include "DRUVResultTableExport.h"

#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/OutputGroup.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/analysis/dia/export/GlimraParquetExporter.h>
#include <zelvor/format/grz/GRZFile.h>

#include <optional>

namespace Zelvor
{
  namespace
  {
    // True when text ends with suffix. A suffix longer than text gives false before compare is
    // reached. Example: "a.grzpq" with ".grzpq" has size 7 >= 6 and compares from offset 1.
    bool endsWith(const std::string& text, const std::string& suffix)
    {
      return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
  } // namespace

  DRUVResultTableExport::DRUVResultTableExport()
    : DRUVBase("ResultTableExport", "Export scored Glimra results to TSV or Parquet tables.", {}, true)
  {
  }

  DRUVResultTableExport::~DRUVResultTableExport() = default;

  void DRUVResultTableExport::registerToolOptions_()
  {
    registerInputFile_("in", "<file>", "", "Input scored Glimra result file in GRZ format.", true, false);
    // .grzpq names pass this format check; main_ then refuses them by file name.
    setValidFormats_("in", {"grz", "grzpq"}, true);
    registerOutputDir_("out_dir", "<dir>", "",
                       "Optional output directory. If omitted, files are written next to the input GRZ.", false, false);

    registerDRUVSubsection_("parquet", "Options for scored feature parquet export");
    // Defaults: feature parquet off, results table on, and matrices on for peptide and protein
    // only.
    registerYesNo_("parquet:run", false, "Whether to export scored feature parquet tables.");
    registerYesNo_("parquet:include_transition_data", true, "Whether to also export transition-level parquet tables.");
    registerYesNo_("parquet:exclude_decoys", false, "Whether to exclude decoys from parquet feature exports.");

    registerDRUVSubsection_("results", "Options for user-facing results export");
    registerYesNo_("results:run", true, "Whether to export the filtered results table.");
    registerStringOption_("results:format", "<choice>", "parquet", "Output format for the filtered results table.", false,
                          false);
    setValidStrings_("results:format", {"tsv", "parquet"});
    registerExportFilterOptions_("results", false);

    registerDRUVSubsection_("matrix", "Options for quantification matrix exports");
    registerYesNo_("matrix:precursor", false, "Whether to export the precursor-level quantification matrix.");
    registerYesNo_("matrix:peptide", true, "Whether to export the peptide-level quantification matrix.");
    registerYesNo_("matrix:protein", true, "Whether to export the protein-level quantification matrix.");
    registerYesNo_("matrix:gene", false, "Whether to export the gene-level quantification matrix.");
    registerStringOption_("matrix:format", "<choice>", "tsv", "Output format for quantification matrices.", false, false);
    setValidStrings_("matrix:format", {"tsv", "parquet"});
    registerExportFilterOptions_("matrix", true);
    registerIntOption_("matrix:top_n", "<num>", 3,
                       "Number of top precursors / peptides retained during matrix summarization.", false, false);
    registerYesNo_("matrix:consistent_top", true, "Whether to use the same top precursors / peptides across all runs.");
    registerStringOption_("matrix:normalization", "<choice>", "none",
                          "Normalization applied to matrix sample columns after summarization.", false, false);
    setValidStrings_("matrix:normalization", {"none", "median", "medianmedian"});
  }

  std::vector<ExportTask> DRUVResultTableExport::getTasks_() const
  {
    std::vector<ExportTask> tasks = exportTasks(getParam_(), "");
    if (tasks.empty())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "No export types were enabled. Set at least one parquet/results/matrix selector to "
                                    "'true'.");
    }
    return tasks;
  }

  DRUVBase::ExitCodes DRUVResultTableExport::main_(int, const char**)
  {
    const std::string in = getStringOption_("in");
    // Both .grzpq and .grzpq.zip names are refused before any output directory is created.
    if (endsWith(in, ".grzpq") || endsWith(in, ".grzpq.zip"))
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "ResultTableExport currently supports GRZ input only. .grzpq support is reserved "
                                    "for future work.");
    }
    // Uses out_dir when it is given; otherwise the directory is derived from the input path.
    const std::string directory = RunOutputPaths::resultFileOutputDirectory(in, getOutputDirOption("out_dir"));
    File::ensureDir(directory);
    // The tables stand or fall together: a failure removes those already written.
    OutputGroup outputs;
    // Every output is named prefix plus a fixed suffix, for example prefix + ".results.tsv".
    const std::string prefix = RunOutputPaths::resultFileOutputPrefix(in, directory);
    // An empty selection throws here, after the directory exists but before any table is written.
    const std::vector<ExportTask> tasks = getTasks_();

    GRZFile file(in, false);
    // Filled by the first matrix task that runs, using that task's filter, and reused by the later
    // matrix tasks.
    std::optional<std::vector<ResultTableExportRow>> row_cache;
    auto& info = getThreadLocalLogInfo();
    for (const auto& task : tasks)
    {
      ProgressLogger progress;
      progress.setLogType(log_type_);
      const std::string label = exportTaskLabel(task);
      progress.startProgress(0, 1, label);
      if (task.kind == ExportKind::FeatureScores)
      {
        const GlimraParquetExportConfig config = parquetExportConfig(getParam_(), "");
        {
          const GlimraFeatureScoreTable table = file.readGlimraFeatureScoreTable(config);
          const std::string path = prefix + ".precursor.feature.scores.parquet";
          GlimraParquetExporter::writeFeatureScores(path, table);
          outputs.add(path);
          info << "Wrote " << table.rowCount() << " precursor feature score rows to '" << path << "'." << std::endl;
        }
        if (config.include_transition_data)
        {
          const GlimraTransitionScoreTable table = file.readGlimraTransitionScoreTable(config);
          // An empty transition table writes no file and adds nothing to the group.
          if (table.rowCount() > 0)
          {
            const std::string path = prefix + ".transition.feature.scores.parquet";
            GlimraParquetExporter::writeTransitionScores(path, table);
            outputs.add(path);
            info << "Wrote " << table.rowCount() << " transition feature score rows to '" << path << "'."
                 << std::endl;
          }
        }
      }
      else if (task.kind == ExportKind::Results)
      {
        const GlimraResultsExportConfig config = resultsExportConfig(getParam_(), "");
        const std::vector<ResultTableExportRow> rows = file.readResultTableExportRows(config.filter);
        // Parquet format gives ".results.parquet"; the only other valid choice, tsv, gives
        // ".results.tsv".
        const std::string path = prefix + (config.format == GlimraTableFormat::PARQUET ? ".results.parquet" : ".results.tsv");
        GlimraResultsExporter::write(path, rows, config);
        outputs.add(path);
        info << "Wrote " << rows.size() << " filtered result rows to '" << path << "'." << std::endl;
      }
      else
      {
        const GlimraMatrixExportConfig config = matrixExportConfig(getParam_(), "", task.level);
        if (!row_cache) row_cache = file.readResultTableExportRows(config.filter);
        const GlimraQuantMatrix matrix = GlimraMatrixExporter::buildMatrix(*row_cache, config);
        // Example: a tsv matrix becomes prefix + "." + the level's name + ".matrix.tsv".
        const std::string path =
          prefix + "." + matrixLevelName(task.level) + (config.format == GlimraTableFormat::PARQUET ? ".matrix.parquet" : ".matrix.tsv");
        GlimraMatrixExporter::writeMatrix(path, matrix, config);
        outputs.add(path);
        info << "Wrote " << matrix.rowCount() << " " << matrixLevelName(task.level) << " matrix rows to '" << path
             << "'." << std::endl;
      }
      progress.endProgress(0);
    }
    // Reached only when every task returned without throwing.
    outputs.commit();
    return SUCCESS;
  }
} // namespace Zelvor
