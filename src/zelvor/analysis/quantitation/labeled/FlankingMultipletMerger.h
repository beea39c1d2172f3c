// Merging of partial multiplets into a larger multiplet of the same peptide that they flank (same charge
// and CV, their channels among its channels, eluting within half a typical elution width of it).
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <cstdint>
#include <map>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureHandle;
  class FeatureMap;
  class MSExperiment;

  class FlankingMultipletMerger
  {
  public:
    FlankingMultipletMerger(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : settings_(settings), channels_(channels) {}

    // Removes the merged multiplets; returns the channel features of the kept ones, each spanning the
    // elution region of its multiplet and of those merged into it. owner_mapping: handle id of a merged
    // channel -> handle id of the channel it joined.
    FeatureMap merge(ConsensusMap& multiplets, const FeatureMap& detected, std::map<std::uint64_t, std::uint64_t>& owner_mapping) const;
    // Gives reserved peaks of merged channels the owner they joined.
    static void remapBlacklistOwners(MSExperiment& blacklist, const std::map<std::uint64_t, std::uint64_t>& owner_mapping);

  private:
    bool mzWithinTolerance_(const FeatureHandle& a, const FeatureHandle& b) const;

    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
