#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/analysis/dia/inference/ProteinGroupInference.h>

#include <algorithm>
#include <limits>
#include <map>

namespace Zelvor
{
  std::vector<LevelContextResultRow> LevelContextInference::infer(const std::vector<LevelContextInputRow>& rows,
                                                                  const LevelContextInferenceConfig& config)
  {
    if (config.level != InferenceLevel::Peptide &&
        std::any_of(rows.begin(), rows.end(), [](const LevelContextInputRow& r) { return r.peptide_id.has_value(); }))
    {
      return ProteinGroupInference::infer(rows, config.context, config.grouping_fdr, config.error_estimation);
    }
    constexpr std::int64_t NO_RUN = std::numeric_limits<std::int64_t>::min();
    const bool global = config.context == InferenceContext::Global;
    const bool per_run = config.context == InferenceContext::RunSpecific;

    // Best score per (run, entity).
    std::map<std::pair<std::int64_t, std::int64_t>, LevelContextResultRow> best;
    for (const auto& row : rows)
    {
      const std::int64_t run = (global || !row.run_id) ? NO_RUN : *row.run_id;
      auto [it, inserted] = best.try_emplace({run, row.id});
      LevelContextResultRow& result = it->second;
      if (inserted || row.score > result.score)
      {
        result.score = row.score;
        result.decoy = row.decoy;
      }
      result.id = row.id;
      if (run != NO_RUN) result.run_id = run;
    }

    // Error statistics per run (run-specific) or over everything.
    std::map<std::int64_t, std::vector<LevelContextResultRow*>> groups;
    for (auto& entry : best) groups[per_run ? entry.first.first : NO_RUN].push_back(&entry.second);
    for (auto& [run, members] : groups)
    {
      std::vector<double> scores;
      std::vector<double> targets;
      std::vector<double> decoys;
      for (const auto* member : members)
      {
        scores.push_back(member->score);
        (member->decoy ? decoys : targets).push_back(member->score);
      }
      const ErrorStatistics stats = ErrorEstimation::estimate(scores, targets, decoys, config.error_estimation);
      for (std::size_t i = 0; i < members.size(); ++i)
      {
        members[i]->pvalue = stats.pvalue[i];
        members[i]->qvalue = stats.qvalue[i];
        members[i]->pep = stats.pep[i];
      }
    }

    std::vector<LevelContextResultRow> result;
    result.reserve(best.size());
    for (auto& entry : best) result.push_back(entry.second);
    return result;
  }
} // namespace Zelvor
