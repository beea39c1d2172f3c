/*
 * Filters peptide and protein identifications. It removes hits by score threshold or best score,
 * peptide evidences whose protein is in no run, protein hits no evidence refers to, and group
 * members without a protein hit. The ConsensusMap overloads reach every feature's identifications,
 * and optionally the unassigned ones, through one helper. Dropping evidences can leave proteins
 * unreferenced, and removing proteins can leave group members that updateProteinGroups then
 * strips.
 */
#include <zelvor/analysis/id/IDFilter.h>

#include <zelvor/base/NanLastOrder.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace Zelvor
{
  namespace
  {
    template <typename Function>
    void forEachPeptideIdentification(ConsensusMap& map, bool include_unassigned, Function function)
    {
      // Feature identifications are visited before unassigned ones.
      for (auto& feature : map)
        for (auto& id : feature.getPeptideIdentifications()) function(id);
      if (include_unassigned)
        for (auto& id : map.getUnassignedPeptideIdentifications()) function(id);
    }
  } // namespace

  void IDFilter::filterHitsByScore(PeptideIdentificationList& ids, double threshold)
  {
    for (auto& id : ids)
    {
      const bool higher_better = id.isHigherScoreBetter();
      auto& hits = id.getHits();
      hits.erase(std::remove_if(hits.begin(), hits.end(),
                                [&](const PeptideHit& hit) {
                                  const double score = hit.getScore();
                                  // A NaN score never passes, whatever the orientation.
                                  if (std::isnan(score)) return true;
                                  // Scores equal to the threshold stay; e.g. with higher better
                                  // and threshold 0.5, 0.5 is kept and 0.49 is dropped.
                                  return higher_better ? score < threshold : score > threshold;
                                }),
                 hits.end());
    }
  }

  void IDFilter::keepBestPeptideHits(PeptideIdentificationList& ids, bool strict)
  {
    for (auto& id : ids)
    {
      const auto& hits = id.getHits();
      if (hits.empty()) continue;
      const bool higher_better = id.isHigherScoreBetter();
      const auto better = [higher_better](double a, double b) {
        return higher_better ? NanLastOrder::descending(a, b) : NanLastOrder::ascending(a, b);
      };
      // The search starts from the first hit and uses NanLastOrder in the orientation's direction.
      double best = hits.front().getScore();
      for (const auto& hit : hits)
        if (better(hit.getScore(), best)) best = hit.getScore();
      std::vector<PeptideHit> kept;
      for (const auto& hit : hits)
      {
        const double score = hit.getScore();
        // Every hit tied with the best stays; NaN never equals itself, so the explicit check keeps
        // an all-NaN list whole.
        if (score == best || (std::isnan(score) && std::isnan(best))) kept.push_back(hit);
      }
      // Strict mode empties the hits when the best score is shared; e.g. two hits scoring 42 leave
      // none.
      if (strict && kept.size() > 1) kept.clear();
      id.setHits(std::move(kept));
    }
  }

  namespace
  {
    std::unordered_set<std::string> proteinAccessions(const std::vector<ProteinIdentification>& runs)
    {
      std::unordered_set<std::string> accessions;
      // Accessions from all runs merge into one set.
      for (const auto& run : runs)
        for (const auto& hit : run.getHits()) accessions.insert(hit.getAccession());
      return accessions;
    }

    void dropDanglingEvidences(PeptideIdentification& id, const std::unordered_set<std::string>& accessions, bool remove_peptides_without_reference)
    {
      auto& hits = id.getHits();
      for (auto& hit : hits)
      {
        std::vector<PeptideEvidence> kept;
        for (const auto& evidence : hit.getPeptideEvidences())
          if (accessions.count(evidence.getProteinAccession())) kept.push_back(evidence);
        hit.setPeptideEvidences(std::move(kept));
      }
      // Hits left without evidence, including any that had none before, are removed only on
      // request.
      if (remove_peptides_without_reference)
      {
        hits.erase(std::remove_if(hits.begin(), hits.end(), [](const PeptideHit& hit) { return hit.getPeptideEvidences().empty(); }),
                   hits.end());
      }
    }
  } // namespace

  void IDFilter::removeDanglingProteinReferences(ConsensusMap& map, bool remove_peptides_without_reference)
  {
    const auto accessions = proteinAccessions(map.getProteinIdentifications());
    // This overload always includes unassigned identifications.
    forEachPeptideIdentification(map, true, [&](PeptideIdentification& id) { dropDanglingEvidences(id, accessions, remove_peptides_without_reference); });
  }

  void IDFilter::removeDanglingProteinReferences(const std::vector<ProteinIdentification>& runs, PeptideIdentificationList& ids,
                                                 bool remove_peptides_without_reference)
  {
    const auto accessions = proteinAccessions(runs);
    for (auto& id : ids) dropDanglingEvidences(id, accessions, remove_peptides_without_reference);
  }

  void IDFilter::removeUnreferencedProteins(ConsensusMap& map, bool include_unassigned)
  {
    std::unordered_set<std::string> referenced;
    // Without include_unassigned, proteins referenced only by unassigned identifications are
    // removed.
    forEachPeptideIdentification(map, include_unassigned, [&](PeptideIdentification& id) {
      for (const auto& hit : id.getHits())
        for (const auto& evidence : hit.getPeptideEvidences()) referenced.insert(evidence.getProteinAccession());
    });
    for (auto& run : map.getProteinIdentifications())
    {
      auto& hits = run.getHits();
      hits.erase(std::remove_if(hits.begin(), hits.end(), [&](const ProteinHit& hit) { return !referenced.count(hit.getAccession()); }),
                 hits.end());
    }
  }

  bool IDFilter::updateProteinGroups(std::vector<ProteinIdentification::ProteinGroup>& groups, const std::vector<ProteinHit>& hits)
  {
    std::unordered_set<std::string> present;
    for (const auto& hit : hits) present.insert(hit.getAccession());
    bool unchanged = true;
    std::vector<ProteinIdentification::ProteinGroup> kept;
    for (auto& group : groups)
    {
      const std::size_t before = group.accessions.size();
      group.accessions.erase(std::remove_if(group.accessions.begin(), group.accessions.end(),
                                            [&](const std::string& a) { return !present.count(a); }),
                             group.accessions.end());
      // Any group that shrinks reports a change; groups emptied this way are dropped.
      if (group.accessions.size() != before) unchanged = false;
      if (!group.accessions.empty()) kept.push_back(std::move(group));
    }
    groups = std::move(kept);
    // e.g. groups {A,B} and {C} with hits A and C become {A} and {C} and return false.
    return unchanged;
  }

  void IDFilter::keepUniquePeptidesPerProtein(PeptideIdentificationList& ids)
  {
    for (auto& id : ids)
    {
      auto& hits = id.getHits();
      hits.erase(std::remove_if(hits.begin(), hits.end(),
                                [](const PeptideHit& hit) {
                                  // A 'protein_references' meta value takes precedence: only
                                  // 'unique' keeps the hit.
                                  if (hit.metaValueExists("protein_references"))
                                    return hit.getMetaValue("protein_references").toString() != "unique";
                                  // Otherwise a hit needs exactly one distinct accession, so one
                                  // with none is removed.
                                  return hit.extractProteinAccessionsSet().size() != 1;
                                }),
                 hits.end());
    }
  }
} // namespace Zelvor
