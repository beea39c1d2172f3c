#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/analysis/dia/inference/PickedCompetition.h>
#include <zelvor/analysis/dia/inference/ProteinGroupInference.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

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

    // Best score per (run, entity), in (run, entity) order: the rows sorted by that key, each key's
    // rows in input order (the first of equal best scores wins). And the target each decoy was
    // made from (its first mention).
    using Key = std::pair<std::int64_t, std::int64_t>;
    const auto keyOf = [&](const LevelContextInputRow& row) {
      return Key{(global || !row.run_id) ? NO_RUN : *row.run_id, row.id};
    };
    std::vector<std::pair<Key, std::size_t>> keyed(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) keyed[r] = {keyOf(rows[r]), r};
    std::sort(keyed.begin(), keyed.end());
    std::vector<Key> keys;
    std::vector<LevelContextResultRow> best;
    std::unordered_map<std::int64_t, std::int64_t> counterpart;
    for (std::size_t k = 0; k < keyed.size(); ++k)
    {
      const LevelContextInputRow& row = rows[keyed[k].second];
      const bool first = k == 0 || keyed[k].first != keyed[k - 1].first;
      if (first)
      {
        keys.push_back(keyed[k].first);
        best.emplace_back();
      }
      LevelContextResultRow& result = best.back();
      if (first || row.score > result.score)
      {
        result.score = row.score;
        result.decoy = row.decoy;
      }
      result.id = row.id;
      if (keys.back().first != NO_RUN) result.run_id = keys.back().first;
    }
    for (const auto& row : rows)
      if (row.decoy && row.counterpart_id) counterpart.emplace(row.id, *row.counterpart_id);

    // Error statistics per run (run-specific) or over everything: where the pairs are known, the
    // larger of a paired competition of each target with its decoy and the pooled null (absent
    // real peptides beat their own decoys more often than chance: they meet the signal of present
    // homologues); plain target-decoy estimation otherwise. The keys of a run are one sorted range.
    std::size_t begin = 0;
    while (begin < keys.size())
    {
      std::size_t end = keys.size();
      if (per_run)
      {
        end = begin;
        while (end < keys.size() && keys[end].first == keys[begin].first) ++end;
      }
      const std::size_t count = end - begin;
      std::vector<PickedCompetition::Entry> entries(count);
      for (std::size_t i = 0; i < count; ++i)
      {
        const LevelContextResultRow& row = best[begin + i];
        entries[i].score = row.score;
        entries[i].decoy = row.decoy;
        const auto made_from = counterpart.find(keys[begin + i].second);
        if (!row.decoy || made_from == counterpart.end()) continue;
        const Key wanted{keys[begin + i].first, made_from->second};
        const auto target = std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                                             keys.begin() + static_cast<std::ptrdiff_t>(end), wanted);
        if (target == keys.begin() + static_cast<std::ptrdiff_t>(end) || *target != wanted) continue;
        const std::size_t t = static_cast<std::size_t>(target - keys.begin());
        if (best[t].decoy) continue;
        entries[i].partner = t - begin;
        entries[t - begin].partner = i;
      }
      const ErrorStatistics stats = PickedCompetition::estimateWherePaired(entries, config.error_estimation,
                                                                           PickedCompetition::PEPTIDE_MIN_SURVIVING_DECOYS);
      for (std::size_t i = 0; i < count; ++i)
      {
        LevelContextResultRow& row = best[begin + i];
        row.pvalue = stats.pvalue[i];
        row.qvalue = stats.qvalue[i];
        row.pep = stats.pep[i];
      }
      begin = end;
    }
    return best;
  }
} // namespace Zelvor
