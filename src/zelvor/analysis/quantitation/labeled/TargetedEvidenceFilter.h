// Targeted evidences whose run lacks a channel (not quantifiable) are left out of the peptide and protein
// abundances and put back afterwards.
#pragma once

#include <zelvor/kernel/FeatureHandle.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;

  class TargetedEvidenceFilter
  {
  public:
    using RemovedHandles = std::vector<std::pair<std::size_t, std::vector<FeatureHandle>>>;

    // Removes the handles of targeted runs of a feature that have fewer than channel_count handles;
    // returns them as (feature index, handles).
    static RemovedHandles removeIncomplete(ConsensusMap& map, std::size_t channel_count);
    static void restore(ConsensusMap& map, RemovedHandles& removed);
  };
} // namespace Zelvor
