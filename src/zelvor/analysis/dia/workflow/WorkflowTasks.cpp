/*
 * Produces the log labels of inference and export tasks and the summary of how many targets pass
 * 1% FDR. logFdrCounts_ builds a sorted, de-duplicated table that records whether each (run,
 * entity) key is a target, taken from the input rows. It then looks up each passing result row in
 * that table, counts only the targets, and writes either a total or per-run lines. The overload
 * without a stream sends the same lines to the thread-local information log.
 */
#include <zelvor/analysis/dia/workflow/WorkflowTasks.h>

#include <zelvor/base/LogStream.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvor
{
  std::string inferenceTaskLabel(const InferenceTask& task)
  {
    if (task.kind == InferenceTaskKind::Peptidoform) return "peptidoform inference";
    // Index 0 is empty so that the level values 1 to 3 index the table directly. An out-of-range
    // level yields "", giving " inference in 'global' context", and an out-of-range context yields
    // "''".
    static const char* const levels[] = {"", "peptide", "protein", "gene"};
    static const char* const contexts[] = {"global", "experiment-wide", "run-specific"};
    const int level_number = static_cast<int>(task.level);
    const int context_number = static_cast<int>(task.context);
    const std::string level = level_number >= 1 && level_number <= 3 ? levels[level_number] : "";
    const std::string context = context_number >= 0 && context_number <= 2 ? contexts[context_number] : "";
    return level + " inference in '" + context + "' context";
  }

  std::string exportTaskLabel(const ExportTask& task)
  {
    switch (task.kind)
    {
      case ExportKind::FeatureScores: return "feature parquet export";
      case ExportKind::Results: return "results export";
      // Matrix has no text of its own here, so it falls through to the level-based label below,
      // e.g. level 2 gives "protein matrix export".
      case ExportKind::Matrix: break;
    }
    return matrixLevelName(task.level) + " matrix export";
  }

  std::string levelPluralName(int level)
  {
    switch (level)
    {
      case 0: return "peptidoforms";
      case 1: return "peptides";
      case 2: return "proteins";
      case 3: return "genes";
      default: return "targets";
    }
  }

  std::string matrixLevelName(int level)
  {
    switch (level)
    {
      case 0: return "precursor";
      case 1: return "peptide";
      case 2: return "protein";
      case 3: return "gene";
      default: return "";
    }
  }

  // NaN and infinities fail, and 0.01 itself passes.
  bool passesOnePercentFdr(double qvalue) { return std::isfinite(qvalue) && qvalue <= 0.01; }

  void logFdrCounts_(const std::vector<LevelContextInputRow>& input, const std::vector<LevelContextResultRow>& results,
                     InferenceLevel level, InferenceContext context, const std::map<std::int64_t, std::string>& run_names,
                     std::ostream& out)
  {
    const bool run_specific = context == InferenceContext::RunSpecific;
    // Rows without a run share this sentinel, so rows of the global context are keyed as (minimum
    // int64, id).
    constexpr std::int64_t NO_RUN = std::numeric_limits<std::int64_t>::min();
    // Whether each (run, entity) is a target, by its last input row; sorted by key.
    using Key = std::pair<std::int64_t, std::int64_t>;
    std::vector<std::pair<Key, bool>> is_target;
    is_target.reserve(input.size());
    for (const auto& row : input) is_target.push_back({{row.run_id.value_or(NO_RUN), row.id}, !row.decoy});
    // The sort is stable, so rows with equal keys keep their input order, and the compaction below
    // therefore keeps the last input row of each key.
    std::stable_sort(is_target.begin(), is_target.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < is_target.size(); ++i)
    {
      // Compaction in place: a repeated key overwrites the entry already kept, and a new key is
      // appended at position kept.
      if (kept > 0 && is_target[kept - 1].first == is_target[i].first) is_target[kept - 1] = is_target[i];
      else is_target[kept++] = is_target[i];
    }
    is_target.resize(kept);

    std::size_t total = 0;
    std::map<std::int64_t, std::size_t> per_run;
    for (const auto& row : results)
    {
      if (!passesOnePercentFdr(row.qvalue)) continue;
      const Key key{row.run_id.value_or(NO_RUN), row.id};
      // A binary search, which is valid because the table is sorted and holds each key once.
      const auto it = std::lower_bound(is_target.begin(), is_target.end(), key,
                                       [](const auto& entry, const Key& wanted) { return entry.first < wanted; });
      // A result row with no matching input row, or whose input row is a decoy, is not counted.
      if (it == is_target.end() || it->first != key || !it->second) continue;
      ++total;
      // Per-run counts are kept only in the run-specific context. A row without a run id still
      // adds to the total.
      if (run_specific && row.run_id) ++per_run[*row.run_id];
    }
    const std::string plural = levelPluralName(static_cast<int>(level));
    if (!run_specific)
    {
      out << plural << " at 1% FDR: " << total << std::endl;
      return;
    }
    // With exactly one run the total would repeat that run's line, so it is left out. With no
    // runs, only the total line of 0 is written.
    if (per_run.size() != 1) out << plural << " at 1% FDR across all runs: " << total << std::endl;
    for (const auto& [run, count] : per_run)
    {
      const auto name = run_names.find(run);
      // A run missing from run_names is labelled by its numeric id, e.g. "RUN_ID 7".
      const std::string label = name != run_names.end() ? name->second : "RUN_ID " + std::to_string(run);
      out << label << ": " << count << " " << plural << std::endl;
    }
  }

  void logFdrCounts_(const std::vector<LevelContextInputRow>& input, const std::vector<LevelContextResultRow>& results,
                     InferenceLevel level, InferenceContext context, const std::map<std::int64_t, std::string>& run_names)
  {
    // Forwards to the stream overload with the thread-local information stream.
    logFdrCounts_(input, results, level, context, run_names, getThreadLocalLogInfo());
  }
} // namespace Zelvor
