#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/analysis/dia/inference/PickedCompetition.h>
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

    // Best score per (run, entity), and the target each decoy was made from.
    std::map<std::pair<std::int64_t, std::int64_t>, LevelContextResultRow> best;
    std::map<std::int64_t, std::int64_t> counterpart;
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
      if (row.decoy && row.counterpart_id) counterpart.emplace(row.id, *row.counterpart_id);
    }

    // Error statistics per run (run-specific) or over everything: a paired competition of each
    // target with its decoy where the pairs are known, plain target-decoy estimation otherwise.
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> groups;
    for (const auto& entry : best) groups[per_run ? entry.first.first : NO_RUN].push_back(entry.first);
    for (const auto& [run, keys] : groups)
    {
      std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> index;
      for (std::size_t i = 0; i < keys.size(); ++i) index[keys[i]] = i;
      std::vector<PickedCompetition::Entry> entries(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i)
      {
        const LevelContextResultRow& row = best.at(keys[i]);
        entries[i].score = row.score;
        entries[i].decoy = row.decoy;
        const auto made_from = counterpart.find(keys[i].second);
        if (!row.decoy || made_from == counterpart.end()) continue;
        const auto target = index.find({keys[i].first, made_from->second});
        if (target == index.end() || best.at(target->first).decoy) continue;
        entries[i].partner = target->second;
        entries[target->second].partner = i;
      }
      const ErrorStatistics stats = PickedCompetition::estimateWherePaired(entries, config.error_estimation,
                                                                           PickedCompetition::PEPTIDE_MIN_SURVIVING_DECOYS);
      for (std::size_t i = 0; i < keys.size(); ++i)
      {
        LevelContextResultRow& row = best.at(keys[i]);
        row.pvalue = stats.pvalue[i];
        row.qvalue = stats.qvalue[i];
        row.pep = stats.pep[i];
      }
    }

    std::vector<LevelContextResultRow> result;
    result.reserve(best.size());
    for (auto& entry : best) result.push_back(entry.second);
    return result;
  }
} // namespace Zelvor
