// Fixes of the identifications after mapping them onto the multiplets of a run.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class GroupArbiterAlgorithm;

  class MultipletIdentificationFixes
  {
  public:
    MultipletIdentificationFixes(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : settings_(settings), channels_(channels) {}

    // A spectrum match mapped onto several multiplets stays with the closest one in m/z (then RT); every
    // identification gets the "map_index" of its nearest channel.
    static void keepClosestMultiplet(ConsensusMap& multiplets);
    // Unassigned identifications of a channel the detection did not find join the partial multiplet of
    // their peptide detected in another channel.
    void attachUndetectedChannelIds(ConsensusMap& multiplets, const FeatureMap& channel_features, const GroupArbiterAlgorithm& resolver) const;
    // On a multiplet that some identifications fit, those that contradict its labels become unassigned.
    static void dropContradictingIds(ConsensusMap& multiplets, const GroupArbiterAlgorithm& resolver);

  private:
    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
