// The identifications of one run grouped by the spectrum they name, each group ordered so that
// its best target identification comes first.
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Zelvor
{
  // Orders identifications of one spectrum by their best target hit (best first, those without a
  // target hit last; ties keep their order under a stable sort).
  struct BestTargetHitOrder
  {
    bool higher_better = true;
    bool operator()(const PeptideIdentification& a, const PeptideIdentification& b) const;
  };

  struct SpectrumIdentificationGroups
  {
    std::vector<PeptideIdentificationList> groups; // one per spectrum, in order of its first identification
    std::vector<std::string> references;           // the spectrum reference of each group
    PeptideIdentificationList without_reference;   // identifications that name no spectrum, in order

    // Moves the identifications into their groups.
    static SpectrumIdentificationGroups build(PeptideIdentificationList&& identifications);

    // Sorts one group by BestTargetHitOrder. False (group unchanged) when its identifications with
    // hits differ in score type or orientation, so that their scores cannot be compared.
    static bool sortByBestTargetHit(PeptideIdentificationList& group);

    // Sorts every group of more than one identification; returns the number that could not be.
    std::size_t sortAllByBestTargetHit();
  };
} // namespace Zelvor
