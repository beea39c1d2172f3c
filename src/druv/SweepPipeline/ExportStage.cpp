// SweepPipeline: the result exports (the filtered results table and the quantification matrices).
#include "DRUVSweepPipeline.h"

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/base/TaskGroup.h>
#include <zelvor/analysis/dia/export/GlimraParquetExporter.h>
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>

#include <deque>
#include <functional>
#include <limits>
#include <optional>

using namespace Zelvor;

namespace
{
  // Option values accepted by every yes/no string option registered in this file; any other value
  // is refused by the valid-string list.
  const std::vector<std::string> YES_NO = {"true", "false"};
  const char* const YES_NO_ARGUMENT = "<true|false>";

  // The peak-group quality filter of the scoring section applies to the exported rows, targets
  // and decoys alike: the error statistics were estimated on every peak group, as a cut when
  // picking would leave them no decoys (absent peptides and decoys lack the same peaks).
  double minimalPeakQuality(const Param& parameters)
  {
    // Both keys read below sit under this prefix, in the extraction tool's scoring section rather
    // than under Export:.
    const std::string picker = "TargetedDataExtraction:Scoring:TransitionGroupPicker:";
    // When compute_peak_quality is missing or off, the bound is minus infinity, so no finite peak
    // quality falls below it.
    if (!parameters.exists(picker + "compute_peak_quality") || !getFlag(parameters, picker + "compute_peak_quality"))
      return -std::numeric_limits<double>::infinity();
    // Otherwise the bound is the picker's own minimal_quality, converted from the stored parameter
    // value to double.
    return static_cast<double>(parameters.getValue(picker + "minimal_quality"));
  }
} // namespace

void DRUVSweepPipeline::registerExportOptions_()
{
  // Registers a string option restricted to true/false, passing false for both trailing
  // registration arguments, as the other helpers here also do.
  auto yesNo = [&](const std::string& name, const char* value, const std::string& description) {
    registerStringOption_(name, YES_NO_ARGUMENT, value, description, false, false);
    setValidStrings_(name, YES_NO);
  };
  // Registers a string option whose value must be one of `valid`; the default `value` is expected
  // to be among them.
  auto choice = [&](const std::string& name, const char* value, const std::vector<std::string>& valid,
                    const std::string& description) {
    registerStringOption_(name, "<choice>", value, description, false, false);
    setValidStrings_(name, valid);
  };
  // Registers a double option with no minimum or maximum set, so any number is accepted at
  // registration.
  auto number = [&](const std::string& name, double value, const std::string& description) {
    registerDoubleOption_(name, "<num>", value, description, false, false);
  };
  // The fourteen filter options; the matrix section words some descriptions its own way.
  auto filterOptions = [&](const std::string& section, bool matrix) {
    // Every filter key is the section plus a colon plus its name, e.g. "Export:results:ipf" or
    // "Export:matrix:ipf".
    const std::string s = section + ":";
    choice(s + "ipf", "peptidoform", {"peptidoform", "augmented", "disable"},
           "How IPF results should be represented when SCORE_IPF is present.");
    // Only the description differs between sections; names and defaults are the same, so with
    // default values the results and matrix filters compare equal.
    yesNo(s + "transition_quantification", "true",
          matrix ? "Whether to aggregate transition-level quantification columns onto the filtered feature rows."
                 : "Whether to aggregate transition-level quantification columns.");
    // Applies only to transition-level quantification, which is read only when
    // transition_quantification is on.
    number(s + "max_transition_pep", 0.7, "Maximum transition PEP used for aggregated transition quantification.");
    number(s + "ipf_max_peptidoform_pep", 0.4, "Maximum IPF PEP used for peptidoform export filtering.");
    number(s + "max_rs_peakgroup_qvalue", 0.05, "Maximum run-specific peakgroup q-value retained.");
    yesNo(s + "use_peptide_scores", "true",
          matrix ? "Whether peptide-level scores should be required when peptide filtering is enabled."
                 : "Whether to append peptide-level scores if SCORE_PEPTIDE is present and to require passing the "
                   "peptide-level threshold.");
    number(s + "max_global_peptide_qvalue", 0.01,
           "Maximum global peptide-level q-value retained when peptide filtering is enabled.");
    yesNo(s + "use_protein_scores", "true",
          matrix ? "Whether protein-level scores should be required when protein filtering is enabled."
                 : "Whether to append protein-level scores if SCORE_PROTEIN is present and to require passing the "
                   "protein-level threshold.");
    number(s + "max_global_protein_qvalue", 0.01,
           "Maximum global protein-level q-value retained when protein filtering is enabled.");
    yesNo(s + "use_gene_scores", "false",
          matrix ? "Whether gene-level scores should be required when gene filtering is enabled."
                 : "Whether to append gene-level scores if SCORE_GENE is present and to require passing the "
                   "gene-level threshold.");
    number(s + "max_global_gene_qvalue", 0.01,
           "Maximum global gene-level q-value retained when gene filtering is enabled.");
    // Off by default in both sections; exportAlignmentRequested_ looks at these two keys.
    yesNo(s + "use_alignment", "false", "Whether to recover aligned features when legacy alignment tables are present.");
    number(s + "max_alignment_pep", 0.7, "Maximum alignment PEP retained when alignment recovery is enabled.");
    yesNo(s + "exclude_decoys", "true",
          matrix ? "Whether to exclude decoys from the filtered matrix input rows."
                 : "Whether to exclude decoys from the filtered results export.");
  };

  // The subsections are registered before the options that fall under them.
  registerDRUVSubsection_("Export", "User-facing result and matrix export parameters.");
  registerDRUVSubsection_("Export:parquet", "Options for scored feature parquet export.");
  // Off by default; the two options after it matter only when this one is true.
  yesNo("Export:parquet:run", "false", "Whether to export scored feature parquet tables.");
  yesNo("Export:parquet:include_transition_data", "true", "Whether to also export transition-level parquet tables.");
  yesNo("Export:parquet:exclude_decoys", "false", "Whether to exclude decoys from parquet feature exports.");

  registerDRUVSubsection_("Export:results", "Options for user-facing filtered result export.");
  // With the defaults, the results table plus the peptide and protein matrices are exported, as
  // TSV.
  yesNo("Export:results:run", "true", "Whether to export the filtered results table.");
  choice("Export:results:format", "tsv", {"tsv", "parquet"}, "Output format for the filtered results table.");
  filterOptions("Export:results", false);

  registerDRUVSubsection_("Export:matrix", "Options for quantification matrix exports.");
  yesNo("Export:matrix:precursor", "false", "Whether to export the precursor-level quantification matrix.");
  yesNo("Export:matrix:peptide", "true", "Whether to export the peptide-level quantification matrix.");
  yesNo("Export:matrix:protein", "true", "Whether to export the protein-level quantification matrix.");
  yesNo("Export:matrix:gene", "false", "Whether to export the gene-level quantification matrix.");
  choice("Export:matrix:format", "tsv", {"tsv", "parquet"}, "Output format for quantification matrices.");
  filterOptions("Export:matrix", true);
  // No minimum is set here, so zero or negative values pass registration.
  registerIntOption_("Export:matrix:top_n", "<num>", 3,
                     "Number of top precursors / peptides retained during matrix summarization.", false, false);
  yesNo("Export:matrix:consistent_top", "true", "Whether to use the same top precursors / peptides across all runs.");
  // Normalization is applied after summarization, so it works on the matrix columns and not on the
  // filtered rows.
  choice("Export:matrix:normalization", "none", {"none", "median", "medianmedian"},
         "Normalization applied to matrix sample columns after summarization.");
}

std::vector<ExportTask> DRUVSweepPipeline::getExportTargets_() const
{
  // Builds the task list from the Export: options on each call; it is not cached.
  return exportTasks(getParam_(), "Export:");
}

GlimraResultsExportConfig DRUVSweepPipeline::getResultsConfig_() const
{
  // min_peak_quality is set from the scoring section and overwrites whatever resultsExportConfig
  // put there.
  GlimraResultsExportConfig config = resultsExportConfig(getParam_(), "Export:");
  config.filter.min_peak_quality = minimalPeakQuality(getParam_());
  return config;
}

GlimraMatrixExportConfig DRUVSweepPipeline::getMatrixConfig_(GlimraMatrixLevel level) const
{
  GlimraMatrixExportConfig config = matrixExportConfig(getParam_(), "Export:", level);
  // Same bound as the results filter, so this field never makes the two filters differ and break
  // the shared row read.
  config.filter.min_peak_quality = minimalPeakQuality(getParam_());
  return config;
}

GlimraParquetExportConfig DRUVSweepPipeline::getParquetConfig_() const
{
  // The parquet settings have no peak-quality override, since feature-score export does not use
  // the row filter.
  return parquetExportConfig(getParam_(), "Export:");
}

bool DRUVSweepPipeline::exportNeedsTransitionData_() const
{
  // True as soon as one task needs transition rows. A feature-score task always needs them, even
  // with include_transition_data off; results and matrix tasks need them only with
  // transition_quantification on. An empty task list gives false.
  for (const ExportTask& target : getExportTargets_())
  {
    if (target.kind == ExportKind::FeatureScores) return true;
    if (target.kind == ExportKind::Results && getResultsConfig_().filter.transition_quantification) return true;
    if (target.kind == ExportKind::Matrix && getMatrixConfig_(target.level).filter.transition_quantification) return true;
  }
  return false;
}

void DRUVSweepPipeline::exportResults_(const std::string& working_file, const std::vector<std::string>& in,
                                       const std::string& out_dir)
{
  // Returns before opening the working file, so nothing is opened when no export is asked for.
  if (getExportTargets_().empty()) return;
  GRZFile file(working_file, false);
  exportTargets_(file, in, out_dir);
}

void DRUVSweepPipeline::exportResultsGRZPQ_(GRZParquetFile& archive, const std::vector<std::string>& in,
                                            const std::string& out_dir)
{
  // No early return here: exportTargets_ itself returns on an empty task list before touching the
  // archive.
  exportTargets_(archive, in, out_dir);
}

template <class Source>
void DRUVSweepPipeline::exportTargets_(Source& source, const std::vector<std::string>& in, const std::string& out_dir)
{
  const std::vector<ExportTask> targets = getExportTargets_();
  if (targets.empty()) return;
  // The output directory is created only once at least one export is going to run.
  File::ensureDir(out_dir);
  const std::string prefix = RunOutputPaths::exportPrefix(in, out_dir);
  // Rows are read once per distinct filter: the matrices share one filter section, and with
  // the default options the results table uses the same filter as they do. Reading uses the one
  // connection, target by target; the tables are built and written from the rows beside the next
  // targets, on threads of their own. Progress is told target by target, in order.
  std::deque<std::pair<ResultTableExportFilterConfig, std::vector<ResultTableExportRow>>> row_sets;
  // Linear search by filter equality. The deque keeps references to earlier sets valid when a new
  // set is appended, which the build lambdas depend on because they capture rows by reference.
  auto rowsFor = [&](const ResultTableExportFilterConfig& filter) -> const std::vector<ResultTableExportRow>& {
    for (const auto& set : row_sets)
      if (set.first == filter) return set.second;
    row_sets.emplace_back(filter, source.readResultTableExportRows(filter));
    return row_sets.back().second;
  };
  // With fewer than two threads every build runs inline and task_of stays empty.
  const unsigned threads = SysInfo::getThreadLimit();
  TaskGroup writing; // after the rows: its tasks read them
  // Holds the writing task of target t, or nothing when its table was built inline or it is a
  // feature-score target.
  std::vector<std::optional<std::size_t>> task_of(targets.size());
  std::vector<ProgressLogger> progress(targets.size());
  // Kept as char rather than bool; marks targets whose progress has started so reportUpTo does not
  // start them twice.
  std::vector<char> started(targets.size(), 0);
  // Count of targets whose progress has ended; every target before this index is fully written.
  std::size_t reported = 0;
  const auto start = [&](std::size_t t) {
    progress[t].setLogType(ProgressLogger::COMMAND_LINE);
    progress[t].startProgress(0, 1, exportTaskLabel(targets[t]));
    started[t] = 1;
  };
  // For each target from `reported` up to `end`: starts its progress if needed, waits for its
  // write, then ends it. Progress therefore closes in target order.
  const auto reportUpTo = [&](std::size_t end) {
    for (; reported < end; ++reported)
    {
      if (!started[reported]) start(reported);
      if (task_of[reported]) writing.wait(*task_of[reported]);
      progress[reported].endProgress(0);
    }
  };
  // A failure here comes after those of the earlier targets still being written.
  try
  {
    for (std::size_t t = 0; t < targets.size(); ++t)
    {
      const ExportTask& target = targets[t];
      // A feature-score target writes on this thread, so earlier writes are finished and reported
      // first; the same happens single-threaded. With threads=1 and targets [Results, Matrix], t=1
      // ends target 0 before target 1 is started.
      if (target.kind == ExportKind::FeatureScores || threads < 2) reportUpTo(t);
      // Progress is started here only for the next target in order; targets ahead of it are
      // started later by reportUpTo, so one progress line is open at a time.
      if (reported == t) start(t);
      std::function<void()> build;
      if (target.kind == ExportKind::FeatureScores)
      {
        const GlimraParquetExportConfig config = getParquetConfig_();
        GlimraParquetExporter::writeFeatureScores(prefix + ".precursor.feature.scores.parquet",
                                                  source.readGlimraFeatureScoreTable(config));
        // The transition file is written only when the table has rows; an empty table leaves no
        // file.
        if (config.include_transition_data)
        {
          const GlimraTransitionScoreTable table = source.readGlimraTransitionScoreTable(config);
          if (table.rowCount() > 0)
          {
            GlimraParquetExporter::writeTransitionScores(prefix + ".transition.feature.scores.parquet", table);
          }
        }
      }
      else if (target.kind == ExportKind::Results)
      {
        const GlimraResultsExportConfig config = getResultsConfig_();
        // The path suffix follows the format. Rows are bound by reference to their deque entry,
        // and the config is copied into the task.
        build = [path = prefix + (config.format == GlimraTableFormat::PARQUET ? ".results.parquet" : ".results.tsv"),
                 &rows = rowsFor(config.filter), config]() { GlimraResultsExporter::write(path, rows, config); };
      }
      else
      {
        const GlimraMatrixExportConfig config = getMatrixConfig_(target.level);
        // The file name is the prefix, a dot, the level name, then .matrix.tsv or .matrix.parquet
        // by format.
        build = [path = prefix + "." + matrixLevelName(target.level) +
                        (config.format == GlimraTableFormat::PARQUET ? ".matrix.parquet" : ".matrix.tsv"),
                 &rows = rowsFor(config.filter), config]() {
          GlimraMatrixExporter::writeMatrix(path, GlimraMatrixExporter::buildMatrix(rows, config), config);
        };
      }
      // With two or more threads the build runs in the task group and its id is kept for
      // reportUpTo; otherwise it runs here.
      if (build && threads > 1) task_of[t] = writing.run(build);
      else if (build) build();
    }
  }
  catch (...)
  {
    // All running writes are awaited before rethrowing, since they use row_sets and other locals
    // that unwinding destroys.
    writing.wait();
    throw;
  }
  // Ends progress for every remaining target, waiting for each outstanding write in turn.
  reportUpTo(targets.size());
}
