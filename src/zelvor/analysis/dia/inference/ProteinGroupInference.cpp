#include <zelvor/analysis/dia/inference/ProteinGroupInference.h>

#include <zelvor/analysis/dia/inference/PickedCompetition.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zelvor
{
  namespace
  {
    using Id = std::int64_t;
    constexpr Id NO_RUN = std::numeric_limits<Id>::min();
    // Protein groups of a small library, with few surviving decoy groups, take the plain estimate.
    constexpr std::size_t GROUP_MIN_SURVIVING_DECOYS = 10;

    // The peptide-protein graph of the input and the best score of each peptide per run.
    struct Evidence
    {
      std::map<Id, std::vector<Id>> proteins_of; // peptide -> proteins (sorted)
      std::map<Id, std::vector<Id>> peptides_of; // protein -> peptides (sorted)
      std::unordered_map<Id, bool> protein_decoy, peptide_decoy;
      std::map<Id, std::vector<Id>> decoys_of;   // target protein -> its decoys
      std::map<Id, Id> target_of_peptide;        // decoy peptide -> the target peptide it was made from
      std::vector<std::pair<std::pair<Id, Id>, double>> score; // (run, peptide) -> best score, by key
      std::vector<std::pair<Id, double>> best;                 // peptide -> best score over the runs, by peptide
    };

    // Sorted, distinct pairs grouped by their first member into a map of sorted vectors.
    std::map<Id, std::vector<Id>> groupedPairs(std::vector<std::pair<Id, Id>> pairs)
    {
      std::sort(pairs.begin(), pairs.end());
      pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
      std::map<Id, std::vector<Id>> grouped;
      for (const auto& [key, value] : pairs)
      {
        if (grouped.empty() || std::prev(grouped.end())->first != key)
        {
          grouped.emplace_hint(grouped.end(), key, std::vector<Id>());
        }
        std::prev(grouped.end())->second.push_back(value);
      }
      return grouped;
    }

    // The largest score of each key in the order of the keys; a key's scores are taken in the order
    // given (std::max of the running value and the next).
    template <typename Key>
    std::vector<std::pair<Key, double>> bestByKey(std::vector<std::pair<Key, double>> scored)
    {
      std::stable_sort(scored.begin(), scored.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::pair<Key, double>> best;
      for (const auto& [key, score] : scored)
      {
        if (best.empty() || best.back().first != key) best.emplace_back(key, score);
        else best.back().second = std::max(best.back().second, score);
      }
      return best;
    }

    struct Grouping
    {
      std::vector<std::vector<Id>> members; // per group, sorted
      std::vector<bool> decoy;
      std::vector<std::optional<std::size_t>> partner;         // target group <-> its decoy group
      std::unordered_map<Id, std::vector<std::size_t>> owners; // protein -> the groups standing for it

      std::size_t add(std::vector<Id> proteins, bool is_decoy)
      {
        for (Id p : proteins) owners[p] = {members.size()};
        members.push_back(std::move(proteins));
        decoy.push_back(is_decoy);
        partner.emplace_back();
        return members.size() - 1;
      }
    };

    void insertSorted(std::vector<Id>& v, Id x)
    {
      const auto it = std::lower_bound(v.begin(), v.end(), x);
      if (it == v.end() || *it != x) v.insert(it, x);
    }

    Evidence collectEvidence(const std::vector<LevelContextInputRow>& rows, bool global)
    {
      Evidence e;
      std::vector<std::pair<Id, Id>> peptide_protein, protein_peptide, target_decoy;
      std::vector<std::pair<std::pair<Id, Id>, double>> scored;
      std::vector<std::pair<Id, double>> peptide_scored;
      for (const auto& row : rows)
      {
        if (!row.peptide_id) continue;
        const Id peptide = *row.peptide_id;
        peptide_protein.emplace_back(peptide, row.id);
        protein_peptide.emplace_back(row.id, peptide);
        e.protein_decoy[row.id] = row.decoy;
        e.peptide_decoy[peptide] = row.decoy;
        if (row.decoy && row.counterpart_id) target_decoy.emplace_back(*row.counterpart_id, row.id);
        if (row.decoy && row.peptide_counterpart_id) e.target_of_peptide.emplace(peptide, *row.peptide_counterpart_id);
        const Id run = (global || !row.run_id) ? NO_RUN : *row.run_id;
        scored.push_back({{run, peptide}, row.score});
        peptide_scored.emplace_back(peptide, row.score);
      }
      e.proteins_of = groupedPairs(std::move(peptide_protein));
      e.peptides_of = groupedPairs(std::move(protein_peptide));
      e.decoys_of = groupedPairs(std::move(target_decoy));
      e.score = bestByKey(std::move(scored));
      e.best = bestByKey(std::move(peptide_scored));
      return e;
    }

    // Target peptides whose best score passes `fdr`: in a paired competition with their decoy
    // peptides where the pairs are known, against all decoy peptides otherwise.
    // In ascending order.
    std::vector<Id> identifiedPeptides(const Evidence& e, double fdr, const ErrorEstimationConfig& config)
    {
      std::vector<Id> ids; // ascending: the order of e.best
      std::vector<PickedCompetition::Entry> entries;
      for (const auto& [peptide, score] : e.best)
      {
        ids.push_back(peptide);
        entries.push_back({score, e.peptide_decoy.at(peptide), std::nullopt});
      }
      const auto indexOf = [&](Id peptide) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(ids.begin(), ids.end(), peptide);
        if (it == ids.end() || *it != peptide) return std::nullopt;
        return static_cast<std::size_t>(it - ids.begin());
      };
      for (const auto& [decoy, target] : e.target_of_peptide)
      {
        const auto d = indexOf(decoy), t = indexOf(target);
        if (!d || !t || entries[*t].decoy) continue;
        entries[*d].partner = *t;
        entries[*t].partner = *d;
      }
      const std::vector<double> qvalue =
        PickedCompetition::estimateWherePaired(entries, config, PickedCompetition::PEPTIDE_MIN_SURVIVING_DECOYS).qvalue;
      std::vector<Id> identified;
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (!entries[i].decoy && qvalue[i] <= fdr) identified.push_back(ids[i]);
      return identified;
    }

    // Parsimony over the identified peptides: one group per distinct maximal set of identified
    // peptides; proteins of a smaller set are owned by the groups whose sets include theirs.
    void buildTargetGroups(const Evidence& e, const std::vector<Id>& identified, Grouping& g)
    {
      std::map<std::vector<Id>, std::vector<Id>> proteins_by_set;
      std::vector<Id> unidentified;
      for (const auto& [protein, peptides] : e.peptides_of)
      {
        if (e.protein_decoy.at(protein)) continue;
        std::vector<Id> set;
        std::copy_if(peptides.begin(), peptides.end(), std::back_inserter(set),
                     [&](Id p) { return std::binary_search(identified.begin(), identified.end(), p); });
        if (set.empty()) unidentified.push_back(protein);
        else proteins_by_set[set].push_back(protein);
      }
      std::vector<const std::vector<Id>*> sets;
      std::map<Id, std::vector<std::size_t>> sets_with; // peptide -> sets holding it
      for (const auto& entry : proteins_by_set)
      {
        for (Id p : entry.first) sets_with[p].push_back(sets.size());
        sets.push_back(&entry.first);
      }
      const auto supersets = [&](std::size_t k) { // strict supersets of set k
        std::vector<std::size_t> out;
        for (std::size_t other : sets_with[sets[k]->front()])
          if (sets[other]->size() > sets[k]->size() &&
              std::includes(sets[other]->begin(), sets[other]->end(), sets[k]->begin(), sets[k]->end()))
            out.push_back(other);
        return out;
      };
      std::vector<std::optional<std::size_t>> group_of_set(sets.size());
      for (std::size_t k = 0; k < sets.size(); ++k)
        if (supersets(k).empty()) group_of_set[k] = g.add(proteins_by_set.at(*sets[k]), false);
      for (std::size_t k = 0; k < sets.size(); ++k)
      {
        if (group_of_set[k]) continue;
        std::vector<std::size_t> owners;
        for (std::size_t other : supersets(k))
          if (group_of_set[other]) owners.push_back(*group_of_set[other]);
        for (Id protein : proteins_by_set.at(*sets[k])) g.owners[protein] = owners;
      }
      for (Id protein : unidentified) g.add({protein}, false);
    }

    // Decoy groups: the decoys of each target group's members; decoys of absorbed proteins are
    // owned by the decoy groups of their target's owners; other decoys are groups of their own.
    void mirrorDecoyGroups(const Evidence& e, Grouping& g)
    {
      const std::size_t target_groups = g.members.size();
      for (std::size_t t = 0; t < target_groups; ++t)
      {
        std::vector<Id> decoys;
        for (Id member : g.members[t])
        {
          const auto it = e.decoys_of.find(member);
          if (it == e.decoys_of.end()) continue;
          for (Id d : it->second) insertSorted(decoys, d);
        }
        if (decoys.empty()) continue;
        const std::size_t d = g.add(std::move(decoys), true);
        g.partner[t] = d;
        g.partner[d] = t;
      }
      for (const auto& [target, decoys] : e.decoys_of)
      {
        const auto owned = g.owners.find(target);
        if (owned == g.owners.end()) continue;
        for (Id d : decoys)
        {
          if (g.owners.count(d)) continue;
          std::vector<std::size_t> mirrored;
          for (std::size_t t : owned->second)
            if (g.partner[t]) mirrored.push_back(*g.partner[t]);
          g.owners[d] = mirrored;
        }
      }
      for (const auto& [protein, is_decoy] : e.protein_decoy)
        if (is_decoy && !g.owners.count(protein)) g.add({protein}, true);
    }

    // Best score per (run, group) over the peptides that stand for that group alone.
    std::map<std::pair<Id, std::size_t>, double> groupScores(const Evidence& e, const Grouping& g)
    {
      std::vector<std::pair<Id, std::size_t>> group_of_peptide; // by peptide
      std::vector<std::size_t> groups;
      for (const auto& [peptide, proteins] : e.proteins_of)
      {
        groups.clear();
        for (Id protein : proteins)
        {
          const auto it = g.owners.find(protein);
          if (it != g.owners.end()) groups.insert(groups.end(), it->second.begin(), it->second.end());
        }
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        if (groups.size() == 1) group_of_peptide.emplace_back(peptide, groups.front());
      }
      std::map<std::pair<Id, std::size_t>, double> scores;
      for (const auto& [key, score] : e.score)
      {
        const auto it = std::lower_bound(group_of_peptide.begin(), group_of_peptide.end(), key.second,
                                         [](const auto& entry, Id peptide) { return entry.first < peptide; });
        if (it == group_of_peptide.end() || it->first != key.second) continue;
        auto [entry, inserted] = scores.try_emplace({key.first, it->second}, score);
        if (!inserted) entry->second = std::max(entry->second, score);
      }
      return scores;
    }
  } // namespace

  std::vector<LevelContextResultRow> ProteinGroupInference::infer(const std::vector<LevelContextInputRow>& rows,
                                                                  InferenceContext context, double grouping_fdr,
                                                                  const ErrorEstimationConfig& error_estimation)
  {
    const Evidence evidence = collectEvidence(rows, context == InferenceContext::Global);
    if (evidence.best.empty()) return {};
    Grouping grouping;
    buildTargetGroups(evidence, identifiedPeptides(evidence, grouping_fdr, error_estimation), grouping);
    mirrorDecoyGroups(evidence, grouping);
    const auto scores = groupScores(evidence, grouping);

    // Per partition (a run, or all runs), each group competes with its mirrored decoy group, and
    // its statistics are also those against all decoy groups where these are larger.
    struct Stats
    {
      double pvalue = 1.0, qvalue = 1.0, pep = 1.0;
    };
    std::map<std::pair<Id, std::size_t>, Stats> stats;
    std::map<Id, std::vector<std::pair<Id, std::size_t>>> partitions;
    for (const auto& entry : scores)
      partitions[context == InferenceContext::RunSpecific ? entry.first.first : NO_RUN].push_back(entry.first);
    for (const auto& [run, keys] : partitions)
    {
      std::map<std::pair<Id, std::size_t>, std::size_t> index;
      for (std::size_t i = 0; i < keys.size(); ++i) index[keys[i]] = i;
      std::vector<PickedCompetition::Entry> entries(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i)
      {
        entries[i].score = scores.at(keys[i]);
        entries[i].decoy = grouping.decoy[keys[i].second];
        if (const auto partner = grouping.partner[keys[i].second])
        {
          const auto it = index.find({keys[i].first, *partner});
          if (it != index.end()) entries[i].partner = it->second;
        }
      }
      const ErrorStatistics s =
        PickedCompetition::estimateUnderBothNulls(entries, error_estimation, GROUP_MIN_SURVIVING_DECOYS);
      for (std::size_t i = 0; i < keys.size(); ++i) stats[keys[i]] = {s.pvalue[i], s.qvalue[i], s.pep[i]};
    }

    std::vector<LevelContextResultRow> result;
    for (const auto& [key, score] : scores)
    {
      const Stats s = stats.count(key) ? stats.at(key) : Stats{};
      for (Id member : grouping.members[key.second])
      {
        LevelContextResultRow row;
        if (key.first != NO_RUN) row.run_id = key.first;
        row.id = member;
        row.decoy = grouping.decoy[key.second];
        row.score = score;
        row.pvalue = s.pvalue;
        row.qvalue = s.qvalue;
        row.pep = s.pep;
        result.push_back(row);
      }
    }
    std::sort(result.begin(), result.end(), [](const LevelContextResultRow& a, const LevelContextResultRow& b) {
      return std::make_pair(a.run_id.value_or(NO_RUN), a.id) < std::make_pair(b.run_id.value_or(NO_RUN), b.id);
    });
    return result;
  }
} // namespace Zelvor
