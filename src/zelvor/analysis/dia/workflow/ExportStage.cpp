/*
 * Writes the export targets from either a GRZ working file or a GRZPQ archive. exportTargets walks
 * the targets in order, reads result rows once per distinct filter, and hands table building to a
 * TaskGroup when the thread budget allows at least two threads, while still closing progress
 * strictly in target order. For GRZ, ExportDrafts lets rows be prepared ahead of time. start reads
 * one draft per distinct filter on a pool thread, finish collects them, and take passes a draft to
 * the export, which completes it into rows or falls back to a direct read.
 */
#include <zelvor/analysis/dia/workflow/ExportStage.h>

#include <zelvor/analysis/dia/export/GlimraParquetExporter.h>
#include <zelvor/base/File.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/base/TaskGroup.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>

#include <algorithm>
#include <deque>
#include <optional>

namespace Zelvor
{
  namespace
  {
    template <class Source>
    void writeFeatureScores(Source& source, const std::string& prefix, const GlimraParquetExportConfig& config)
    {
      GlimraParquetExporter::writeFeatureScores(prefix + ".precursor.feature.scores.parquet",
                                                source.readGlimraFeatureScoreTable(config));
      // The transition score table is read only when transition data is included, and an empty
      // table writes no file.
      if (!config.include_transition_data) return;
      const GlimraTransitionScoreTable table = source.readGlimraTransitionScoreTable(config);
      if (table.rowCount() > 0)
      {
        GlimraParquetExporter::writeTransitionScores(prefix + ".transition.feature.scores.parquet", table);
      }
    }

    // The row filter of each results and matrix target, once each, in target order.
    std::vector<ResultTableExportFilterConfig> rowFilters(const ExportStageOptions& options)
    {
      std::vector<ResultTableExportFilterConfig> filters;
      for (const ExportTask& target : options.targets)
      {
        // Feature score targets read no result rows, so they have no row filter.
        if (target.kind == ExportKind::FeatureScores) continue;
        const ResultTableExportFilterConfig filter =
          target.kind == ExportKind::Results ? options.resultsConfig().filter : options.matrixConfig(target.level).filter;
        // Filters are deduplicated by equality, and the first occurrence keeps its place.
        if (std::find(filters.begin(), filters.end(), filter) == filters.end()) filters.push_back(filter);
      }
      return filters;
    }

    using ReadRows = std::function<std::vector<ResultTableExportRow>(const ResultTableExportFilterConfig&)>;

    template <class Source>
    void exportTargets(Source& source, const ExportStageOptions& options, const ReadRows& readRows)
    {
      const std::vector<ExportTask>& targets = options.targets;
      const std::string& prefix = options.prefix;
      // Rows are read once per distinct filter: the matrices share one filter section, and with
      // the default options the results table uses the same filter as they do. Reading uses the one
      // connection, target by target; the tables are built and written from the rows beside the next
      // targets, on threads of their own. Progress is told target by target, in order.
      std::deque<std::pair<ResultTableExportFilterConfig, std::vector<ResultTableExportRow>>> row_sets;
      // row_sets is a deque, so the references returned here stay valid as more sets are appended.
      // The writing tasks hold these references.
      auto rowsFor = [&](const ResultTableExportFilterConfig& filter) -> const std::vector<ResultTableExportRow>& {
        for (const auto& set : row_sets)
          if (set.first == filter) return set.second;
        row_sets.emplace_back(filter, readRows(filter));
        return row_sets.back().second;
      };
      const unsigned threads = ThreadBudget::threads();
      TaskGroup writing; // after the rows: its tasks read them
      std::vector<std::optional<std::size_t>> task_of(targets.size());
      std::vector<ProgressLogger> progress(targets.size());
      std::vector<char> started(targets.size(), 0);
      std::size_t reported = 0;
      // start opens a target's progress with a single step and marks it started, so reportUpTo
      // does not open it twice.
      const auto start = [&](std::size_t t) {
        progress[t].setLogType(options.log_type);
        progress[t].startProgress(0, 1, exportTaskLabel(targets[t]));
        started[t] = 1;
      };
      // Each target's write task is waited for before its progress ends, so progress closes in
      // target order even when writes finish out of order.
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
          // Before a feature score target, or with fewer than two threads, every earlier target is
          // waited for and closed first. Feature scores are then written on this thread.
          if (target.kind == ExportKind::FeatureScores || threads < 2) reportUpTo(t);
          // A target's progress opens now only if every earlier one is closed. Otherwise
          // reportUpTo opens it later, in order.
          if (reported == t) start(t);
          std::function<void()> build;
          if (target.kind == ExportKind::FeatureScores)
          {
            writeFeatureScores(source, prefix, options.parquet());
          }
          else if (target.kind == ExportKind::Results)
          {
            const GlimraResultsExportConfig config = options.resultsConfig();
            // rows is captured by reference into row_sets and config by value. rowsFor reads the
            // rows here, on this thread, before any task runs.
            build = [path = prefix + (config.format == GlimraTableFormat::PARQUET ? ".results.parquet" : ".results.tsv"),
                     &rows = rowsFor(config.filter), config]() { GlimraResultsExporter::write(path, rows, config); };
          }
          else
          {
            const GlimraMatrixExportConfig config = options.matrixConfig(target.level);
            build = [path = prefix + "." + matrixLevelName(target.level) +
                            (config.format == GlimraTableFormat::PARQUET ? ".matrix.parquet" : ".matrix.tsv"),
                     &rows = rowsFor(config.filter), config]() {
              GlimraMatrixExporter::writeMatrix(path, GlimraMatrixExporter::buildMatrix(rows, config), config);
            };
          }
          // The task index lets reportUpTo wait for this target. With one thread, or a feature
          // score target with nothing to build, the work is done inline.
          if (build && threads > 1) task_of[t] = writing.run(build);
          else if (build) build();
        }
      }
      catch (...)
      {
        // Pending writes must finish before unwinding, because they reference row_sets, which is
        // destroyed on the way out.
        writing.wait();
        throw;
      }
      // The remaining targets are closed, each after its write has finished.
      reportUpTo(targets.size());
    }
  } // namespace

  GlimraResultsExportConfig ExportStageOptions::resultsConfig() const
  {
    GlimraResultsExportConfig config = results();
    // The stage-wide minimum peak quality overrides the filter's own value. The same applies to
    // the matrices.
    config.filter.min_peak_quality = min_peak_quality;
    return config;
  }

  GlimraMatrixExportConfig ExportStageOptions::matrixConfig(GlimraMatrixLevel level) const
  {
    GlimraMatrixExportConfig config = matrix(level);
    config.filter.min_peak_quality = min_peak_quality;
    return config;
  }

  bool ExportStageOptions::needsTransitionData() const
  {
    for (const ExportTask& target : targets)
    {
      if (target.kind == ExportKind::FeatureScores) return true;
      // Results or matrices with transition quantification need transition data, and so do feature
      // scores.
      if (target.kind == ExportKind::Results && resultsConfig().filter.transition_quantification) return true;
      if (target.kind == ExportKind::Matrix && matrixConfig(target.level).filter.transition_quantification) return true;
    }
    return false;
  }

  ExportDrafts ExportDrafts::start(const std::string& working_file, const ExportStageOptions& options)
  {
    ExportDrafts drafts;
    // With fewer than two threads no drafts are read ahead, and rows are later read directly.
    if (ThreadBudget::threads() < 2) return drafts;
    std::vector<ResultTableExportFilterConfig> filters;
    try
    {
      // Any exception while building the filters just means no drafts.
      filters = rowFilters(options);
    }
    catch (...)
    {
      return drafts;
    }
    if (filters.empty()) return drafts;
    // The task opens its own GRZFile on working_file and captures copies of the path and filters,
    // so it does not depend on the caller's objects.
    drafts.reading_ = PoolResult<Drafts>([working_file, filters = std::move(filters)]() {
      GRZFile file(working_file, false);
      Drafts read;
      for (const ResultTableExportFilterConfig& filter : filters)
        read.emplace_back(filter, file.readResultTableExportDraft(filter));
      return read;
    });
    return drafts;
  }

  void ExportDrafts::finish()
  {
    // When no read was started, drafts_ stays as it is.
    if (!reading_.valid()) return;
    try
    {
      drafts_ = reading_.get();
    }
    catch (...)
    {
      // A failed draft read is dropped. take then returns null and the rows are read directly.
      drafts_.clear();
    }
  }

  std::shared_ptr<GRZFile::ExportRowsDraft> ExportDrafts::take(const ResultTableExportFilterConfig& filter)
  {
    finish();
    for (auto& [read_filter, draft] : drafts_)
      if (read_filter == filter && draft) return std::move(draft);
    return nullptr;
  }

  void ExportStage::run(GRZFile& source, const ExportStageOptions& options)
  {
    run(source, options, ExportDrafts());
  }

  void ExportStage::run(GRZFile& source, const ExportStageOptions& options, ExportDrafts drafts)
  {
    std::vector<PoolResult<void>> releases; // the spent drafts, freed beside the tables' writing
    exportTargets(source, options, [&](const ResultTableExportFilterConfig& filter) {
      // Without a draft for this filter, the rows are read straight from the source.
      std::shared_ptr<GRZFile::ExportRowsDraft> draft = drafts.take(filter);
      if (!draft) return source.readResultTableExportRows(filter);
      std::vector<ResultTableExportRow> rows = source.finishResultTableExportRows(*draft, filter);
      // The spent draft is freed on a pool task, so releasing it overlaps the tables' writing.
      releases.emplace_back([draft = std::move(draft)]() mutable { draft.reset(); });
      return rows;
    });
  }

  void ExportStage::run(const std::string& working_file, const ExportStageOptions& options,
                        const std::string& out_dir, ExportDrafts drafts)
  {
    // Without targets, it returns before waiting for drafts, opening the file or making out_dir.
    if (options.targets.empty()) return;
    // The draft reader, which has its own GRZFile, is finished before this function opens the
    // file.
    drafts.finish(); // before the file is opened here
    GRZFile file(working_file, false);
    File::ensureDir(out_dir);
    run(file, options, std::move(drafts));
  }

  void ExportStage::run(GRZParquetFile& source, const ExportStageOptions& options)
  {
    // The archive path takes no drafts: each distinct filter's rows are read directly.
    exportTargets(source, options,
                  [&](const ResultTableExportFilterConfig& filter) { return source.readResultTableExportRows(filter); });
  }
} // namespace Zelvor
