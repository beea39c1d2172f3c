/*
 * Resolves consensus features that carry conflicting peptide identifications. For each feature,
 * the sequence and charge of the first hit of its first identification with hits become the
 * reference. Identifications that disagree are moved to the map's unassigned identifications, and
 * the features that lost a real identification are counted.
 */
#include <zelvor/analysis/quantitation/SpectrumCreditResolver.h>

#include <zelvor/kernel/ConsensusMap.h>

namespace Zelvor
{
  std::size_t SpectrumCreditResolver::creditConflictingSpectra(ConsensusMap& map)
  {
    std::size_t changed = 0;
    auto& unassigned = map.getUnassignedPeptideIdentifications();
    for (auto& feature : map)
    {
      auto& ids = feature.getPeptideIdentifications();
      // A single identification cannot conflict with itself.
      if (ids.size() <= 1) continue;
      const PeptideHit* reference = nullptr;
      for (const auto& id : ids)
      {
        if (!id.getHits().empty())
        {
          reference = &id.getHits().front();
          break;
        }
      }
      if (!reference) continue;
      // Copied by value because the identifications are moved out below, which would leave the
      // pointer into them unusable.
      const AASequence sequence = reference->getSequence();
      const int charge = reference->getCharge();
      PeptideIdentificationList kept;
      bool counted = false;
      for (auto& id : ids)
      {
        // An identification without hits never stays: it goes to the unassigned list without
        // counting as a loss.
        const bool stays =
          !id.getHits().empty() && id.getHits().front().getSequence() == sequence && id.getHits().front().getCharge() == charge;
        if (stays) kept.push_back(std::move(id));
        else
        {
          // Example: [empty, PEPTIDE/2, PEPTIDE/3] keeps PEPTIDE/2, moves the other two, and
          // counts the feature once because of the /3 one.
          if (!id.getHits().empty()) counted = true;
          unassigned.push_back(std::move(id));
        }
      }
      ids = std::move(kept);
      if (counted) ++changed;
    }
    return changed;
  }
} // namespace Zelvor
