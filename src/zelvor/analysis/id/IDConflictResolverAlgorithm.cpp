/*
 * Removes repeated identifications of one spectrum, and reduces each consensus feature to its best
 * identification. reduceToOnePerSpectrum groups identifications by spectrum reference and by the
 * peptidoform and charge of their best hit. It keeps the best member of each group and reports
 * what it removed or could not decide. resolve works per feature: it keeps the identification with
 * the top first hit and moves the rest to the map's unassigned list.
 */
#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>

#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  IDConflictResolverAlgorithm::UnresolvedIdentifications IDConflictResolverAlgorithm::reduceToOnePerSpectrum(PeptideIdentificationList& ids)
  {
    UnresolvedIdentifications result;
    // spectrum -> (peptidoform, charge) -> positions
    std::unordered_map<std::string, std::map<std::pair<std::string, int>, std::vector<std::size_t>>> by_spectrum;
    // Spectra are kept in order of first appearance, so the counts and the example follow input
    // order rather than hash order.
    std::vector<std::string> spectrum_order;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
      const std::string reference = ids[i].getSpectrumReference();
      if (reference.empty())
      {
        // These are counted but never grouped; identifications without hits are skipped without
        // counting.
        ++result.without_reference;
        continue;
      }
      if (ids[i].getHits().empty()) continue;
      auto [it, inserted] = by_spectrum.try_emplace(reference);
      if (inserted) spectrum_order.push_back(reference);
      const auto& hits = ids[i].getHits();
      const bool higher = ids[i].isHigherScoreBetter();
      std::size_t best = 0;
      // The strict comparison keeps the earliest hit on ties.
      for (std::size_t h = 1; h < hits.size(); ++h)
        if (higher ? hits[h].getScore() > hits[best].getScore() : hits[h].getScore() < hits[best].getScore()) best = h;
      it->second[{hits[best].getSequence().toString(), hits[best].getCharge()}].push_back(i);
    }

    auto bestScore = [&](std::size_t i) {
      const auto& hits = ids[i].getHits();
      const bool higher = ids[i].isHigherScoreBetter();
      double best = hits.front().getScore();
      for (const auto& h : hits) best = higher ? std::max(best, h.getScore()) : std::min(best, h.getScore());
      return best;
    };

    std::vector<bool> remove(ids.size(), false);
    for (const auto& reference : spectrum_order)
    {
      const auto& keys = by_spectrum[reference];
      // A spectrum counts as differing once, however many keys it has.
      if (keys.size() > 1) ++result.differing_spectra;
      for (const auto& [key, positions] : keys)
      {
        if (positions.size() < 2) continue;
        const bool higher = ids[positions.front()].isHigherScoreBetter();
        bool agree = true;
        for (std::size_t p : positions)
          if (ids[p].isHigherScoreBetter() != higher) agree = false;
        // Mixed orientations have no common best, so the whole group is left as it is.
        if (!agree)
        {
          ++result.orientation_conflicts;
          continue;
        }
        // Starting at the front with a strict comparison keeps the first on ties; e.g. scores 10,
        // 30, 30 with higher better keep the second and remove two.
        std::size_t keep = positions.front();
        for (std::size_t p : positions)
        {
          const double s = bestScore(p), k = bestScore(keep);
          if (higher ? s > k : s < k) keep = p;
        }
        for (std::size_t p : positions)
        {
          if (p == keep) continue;
          remove[p] = true;
          ++result.removed_repeats;
          if (result.example.empty())
            result.example = reference + " (" + key.first + ", " + std::to_string(key.second) + ")";
        }
      }
    }
    // The list is rebuilt only when something was removed, and survivors keep their order.
    if (result.removed_repeats > 0)
    {
      PeptideIdentificationList kept;
      kept.reserve(ids.size() - result.removed_repeats);
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (!remove[i]) kept.push_back(std::move(ids[i]));
      ids = std::move(kept);
    }
    return result;
  }

  std::size_t IDConflictResolverAlgorithm::resolve(ConsensusMap& map, bool keep_matching)
  {
    std::size_t moved = 0;
    auto& unassigned = map.getUnassignedPeptideIdentifications();
    for (auto& feature : map)
    {
      auto& ids = feature.getPeptideIdentifications();
      if (ids.empty()) continue;
      // Only first hits are compared below, so each identification is sorted before they are read.
      for (auto& id : ids) id.sort();
      std::size_t best = ids.size();
      for (std::size_t i = 0; i < ids.size(); ++i)
      {
        if (ids[i].getHits().empty()) continue;
        if (best == ids.size())
        {
          best = i;
          continue;
        }
        // Identifications whose orientation differs from the current best are skipped, not
        // compared.
        if (ids[i].isHigherScoreBetter() != ids[best].isHigherScoreBetter()) continue;
        const double s = ids[i].getHits().front().getScore(), b = ids[best].getHits().front().getScore();
        if (ids[best].isHigherScoreBetter() ? s > b : s < b) best = i;
      }
      if (best == ids.size())
      {
        // No hits at all: nothing to resolve.
        continue;
      }
      // This must be a copy, because ids[best] is moved out during the loop while later
      // identifications are still compared with it.
      const PeptideHit reference = ids[best].getHits().front();
      PeptideIdentificationList kept;
      for (std::size_t i = 0; i < ids.size(); ++i)
      {
        const bool matching = keep_matching && !ids[i].getHits().empty() &&
                              ids[i].getHits().front().getSequence() == reference.getSequence() &&
                              ids[i].getHits().front().getCharge() == reference.getCharge();
        if (i == best)
        {
          // The winner keeps only its first hit.
          ids[i].getHits().resize(1);
          kept.push_back(std::move(ids[i]));
        }
        else if (matching) kept.push_back(std::move(ids[i]));
        else
        {
          // Identifications without hits also land here, since they never match.
          unassigned.push_back(std::move(ids[i]));
          ++moved;
        }
      }
      ids = std::move(kept);
    }
    return moved;
  }
} // namespace Zelvor
