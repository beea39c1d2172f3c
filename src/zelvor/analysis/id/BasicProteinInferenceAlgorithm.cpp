/*
 * Scores protein hits by combining the best scores of the peptides attached to them in a
 * ProteinPeptideGraph built from the consensus map. It then filters the hits by peptide count and
 * rewrites the run's hits, score type and indistinguishable groups. run first computes an
 * (aggregate score, peptide count) pair per accession. It then merges the run's existing hits with
 * accessions only the graph knows, keeps those with enough peptides, sorts them, and builds groups
 * from the kept accessions. With greedy resolution the groups, ordered by score, decide which
 * protein evidences each peptide hit keeps, so this step changes peptide hits inside the map.
 */
#include <zelvor/analysis/id/BasicProteinInferenceAlgorithm.h>

#include <zelvor/analysis/id/ProteinPeptideGraph.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  // Boolean options are stored as "true"/"false" strings with a restricted set of valid values and
  // are read back with getFlag in run.
  BasicProteinInferenceAlgorithm::BasicProteinInferenceAlgorithm() : DefaultParamHandler("BasicProteinInferenceAlgorithm")
  {
    defaults_.setValue("min_peptides_per_protein", 1, "Minimal number of peptides for a protein to be kept.");
    defaults_.setMinInt("min_peptides_per_protein", 0);
    defaults_.setValue("score_aggregation_method", "best",
                       "How the best scores of a protein's peptides are combined: 'best' (the best one) or 'sum'.");
    defaults_.setValidStrings("score_aggregation_method", {"best", "sum"});
    defaults_.setValue("treat_charge_variants_separately", "true", "Count a peptide at different charges as different peptides.");
    defaults_.setValidStrings("treat_charge_variants_separately", {"true", "false"});
    defaults_.setValue("treat_modification_variants_separately", "true",
                       "Count differently modified forms of a sequence as different peptides.");
    defaults_.setValidStrings("treat_modification_variants_separately", {"true", "false"});
    defaults_.setValue("skip_count_annotation", "false", "Do not annotate the number of peptides ('num_peptides') on the proteins.");
    defaults_.setValidStrings("skip_count_annotation", {"true", "false"});
    defaults_.setValue("annotate_indistinguishable_groups", "true", "Group proteins with identical peptide sets.");
    defaults_.setValidStrings("annotate_indistinguishable_groups", {"true", "false"});
    defaults_.setValue("greedy_group_resolution", "false",
                       "Assign every shared peptide to its best-scoring protein group only (removing its other evidences).");
    defaults_.setValidStrings("greedy_group_resolution", {"true", "false"});
    defaultsToParam_();
  }

  void BasicProteinInferenceAlgorithm::run(ConsensusMap& map, ProteinIdentification& run, bool include_unassigned) const
  {
    // All parameters are read once up front; the two variant flags decide how the graph merges
    // peptide forms, so they change both peptide counts and scores.
    const bool charges = getFlag(param_, "treat_charge_variants_separately");
    const bool mods = getFlag(param_, "treat_modification_variants_separately");
    const bool sum = param_.getValue("score_aggregation_method").toString() == "sum";
    const int min_peptides = int(param_.getValue("min_peptides_per_protein"));
    const bool annotate_counts = !getFlag(param_, "skip_count_annotation");
    const bool annotate_groups = getFlag(param_, "annotate_indistinguishable_groups");
    const bool greedy = getFlag(param_, "greedy_group_resolution");

    ProteinPeptideGraph graph = ProteinPeptideGraph::build(map, include_unassigned, charges, mods);
    // This direction comes from the graph and is reused for aggregation, for the run's score
    // orientation and for the greedy group order.
    const bool higher_better = graph.higher_better;

    std::unordered_map<std::string, std::pair<double, int>> score_of; // accession -> (score, peptides)
    for (const auto& [accession, peptides] : graph.peptides_of_protein)
    {
      // NaN means "no scored peptide yet" and stays NaN if none of the protein's peptides has a
      // score, while count still counts every peptide.
      double score = std::numeric_limits<double>::quiet_NaN();
      int count = 0;
      for (std::size_t p : peptides)
      {
        const auto& peptide = graph.peptides[p];
        ++count;
        if (!peptide.has_score) continue;
        // The first scored peptide sets the value; for example, best scores 0.9 and 0.7 give 1.6
        // with 'sum', 0.9 with 'best' when higher is better, and 0.7 when lower is better.
        if (std::isnan(score)) score = peptide.best_score;
        else if (sum) score += peptide.best_score;
        else score = higher_better ? std::max(score, peptide.best_score) : std::min(score, peptide.best_score);
      }
      score_of[accession] = {score, count};
    }

    // Hits of the run, plus proteins that only the peptides name.
    std::vector<ProteinHit> hits;
    std::unordered_set<std::string> present;
    for (const auto& hit : run.getHits())
    {
      present.insert(hit.getAccession());
      hits.push_back(hit);
    }
    for (const auto& [accession, peptides] : graph.peptides_of_protein)
    {
      // insert's second member is true only for an accession not yet seen, so graph-only proteins
      // are appended once and run hits are not duplicated.
      if (present.insert(accession).second)
      {
        ProteinHit hit;
        hit.setAccession(accession);
        hits.push_back(hit);
      }
    }
    std::vector<ProteinHit> kept;
    for (auto& hit : hits)
    {
      const auto it = score_of.find(hit.getAccession());
      // A hit with no graph peptides counts 0 peptides; it survives only when
      // min_peptides_per_protein is 0, and then its score is NaN.
      const int count = it == score_of.end() ? 0 : it->second.second;
      if (count < min_peptides) continue;
      hit.setScore(it == score_of.end() ? std::numeric_limits<double>::quiet_NaN() : it->second.first);
      if (annotate_counts) hit.setMetaValue("num_peptides", count);
      kept.push_back(std::move(hit));
    }
    // The previous hits are replaced as a whole, so dropped proteins are gone before grouping.
    run.setHits(kept);
    run.setScoreType(sum ? "summed peptide score" : "best peptide score");
    run.setHigherScoreBetter(higher_better);
    run.sort();

    // Groups come from the graph but are trimmed to the kept accessions; a group left empty is
    // skipped.
    std::unordered_set<std::string> kept_accessions;
    for (const auto& hit : run.getHits()) kept_accessions.insert(hit.getAccession());
    std::vector<ProteinIdentification::ProteinGroup> groups;
    for (auto& accessions : graph.indistinguishableGroups())
    {
      ProteinIdentification::ProteinGroup group;
      for (auto& a : accessions)
        if (kept_accessions.count(a)) group.accessions.push_back(a);
      if (group.accessions.empty()) continue;
      // The group score is the aggregated score of the group's first kept member.
      group.probability = score_of[group.accessions.front()].first;
      groups.push_back(group);
    }
    // Groups are computed even when not annotated, because the greedy step below uses them.
    if (annotate_groups) run.getIndistinguishableProteins() = groups;
    else run.getIndistinguishableProteins().clear();

    if (greedy)
    {
      // Groups best first; a peptide stays with the first group that contains one of its proteins.
      std::vector<const ProteinIdentification::ProteinGroup*> order;
      for (const auto& g : groups) order.push_back(&g);
      // NaN scores sort last: when exactly one side is NaN, a comes first only if b is the NaN;
      // two NaNs compare equal and keep their order.
      std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        const double sa = a->probability, sb = b->probability;
        if (std::isnan(sa) != std::isnan(sb)) return std::isnan(sb);
        return higher_better ? sa > sb : sa < sb;
      });
      // A rank is a group's position in the sorted order; an accession listed in several groups
      // keeps the rank written last, which is the highest.
      std::unordered_map<std::string, std::size_t> rank_of_protein;
      for (std::size_t r = 0; r < order.size(); ++r)
        for (const auto& a : order[r]->accessions) rank_of_protein[a] = r;
      for (auto& peptide : graph.peptides)
      {
        // order.size() is a sentinel meaning "no kept group", and such peptides keep all their
        // evidences.
        std::size_t best_rank = order.size();
        for (const auto& a : peptide.proteins)
          if (rank_of_protein.count(a)) best_rank = std::min(best_rank, rank_of_protein[a]);
        if (best_rank == order.size()) continue;
        for (PeptideHit* hit : peptide.hits)
        {
          std::vector<PeptideEvidence> evidences;
          for (const auto& e : hit->getPeptideEvidences())
          {
            const auto it = rank_of_protein.find(e.getProteinAccession());
            // Evidences pointing to proteins outside every kept group are kept; among grouped
            // proteins only those of the best-ranked group survive.
            if (it == rank_of_protein.end() || it->second == best_rank) evidences.push_back(e);
          }
          hit->setPeptideEvidences(std::move(evidences));
        }
      }
    }
  }
} // namespace Zelvor
