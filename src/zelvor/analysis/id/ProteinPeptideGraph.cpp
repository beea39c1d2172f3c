/*
 * Builds the graph from a consensus map. Each chosen hit is merged into a peptide node by its key,
 * and the node collects the best score, the accessions and pointers to the hits. The reverse map
 * from accession to peptide indices is filled only after all hits are added.
 * indistinguishableGroups then groups proteins whose index lists are equal.
 */
#include <zelvor/analysis/id/ProteinPeptideGraph.h>

#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Zelvor
{
  ProteinPeptideGraph ProteinPeptideGraph::build(ConsensusMap& map, bool include_unassigned, bool charge_variants,
                                                 bool modification_variants, std::size_t top_hits)
  {
    ProteinPeptideGraph graph;
    // Key to position in graph.peptides, so the same key from different identifications merges
    // into one node.
    std::unordered_map<std::string, std::size_t> index;
    bool orientation_set = false;
    auto addHit = [&](PeptideHit& hit) {
      std::string key = modification_variants ? hit.getSequence().toString() : hit.getSequence().toUnmodifiedString();
      if (charge_variants) key += "/" + std::to_string(hit.getCharge());
      auto [it, inserted] = index.emplace(key, graph.peptides.size());
      if (inserted)
      {
        graph.peptides.emplace_back();
        graph.peptides.back().key = key;
      }
      Peptide& peptide = graph.peptides[it->second];
      const double score = hit.getScore();
      // NaN scores never count; the comparison uses the orientation of the first identification
      // with hits, which add sets before any of its hits arrive.
      if (!std::isnan(score) &&
          (!peptide.has_score || (graph.higher_better ? score > peptide.best_score : score < peptide.best_score)))
      {
        peptide.best_score = score;
        peptide.has_score = true;
      }
      for (const auto& accession : hit.extractProteinAccessionsSet()) peptide.proteins.insert(accession);
      // Pointers into the map's hit vectors, valid only while those vectors are neither resized
      // nor destroyed.
      peptide.hits.push_back(&hit);
    };
    auto add = [&](PeptideIdentification& id) {
      if (id.getHits().empty()) return;
      // Sorted in place before the first n hits are taken, so this changes the map's
      // identifications too.
      id.sort();
      if (!orientation_set) graph.higher_better = id.isHigherScoreBetter(), orientation_set = true;
      const std::size_t n = top_hits == 0 ? id.getHits().size() : std::min(top_hits, id.getHits().size());
      for (std::size_t h = 0; h < n; ++h) addHit(id.getHits()[h]);
    };
    for (auto& feature : map)
      for (auto& id : feature.getPeptideIdentifications()) add(id);
    if (include_unassigned)
      for (auto& id : map.getUnassignedPeptideIdentifications()) add(id);
    // Indices arrive ascending and at most once per accession, so equal peptide sets give equal
    // vectors for the grouping below.
    for (std::size_t i = 0; i < graph.peptides.size(); ++i)
      for (const auto& accession : graph.peptides[i].proteins) graph.peptides_of_protein[accession].push_back(i);
    return graph;
  }

  std::vector<std::vector<std::string>> ProteinPeptideGraph::indistinguishableGroups() const
  {
    std::map<std::vector<std::size_t>, std::vector<std::string>> by_peptides;
    for (const auto& [accession, peptides] : peptides_of_protein) by_peptides[peptides].push_back(accession);
    std::vector<std::vector<std::string>> groups;
    for (auto& [peptides, accessions] : by_peptides) groups.push_back(accessions);
    // Within a group the accessions are already sorted, and no accession is in two groups, so this
    // orders groups by first accession; single proteins form groups too.
    std::sort(groups.begin(), groups.end());
    return groups;
  }
} // namespace Zelvor
