// Re-quantification of the channels of completed multiplets that the detection did not find, from the MS1
// peaks at their expected position relative to the most intense detected channel.
#pragma once

#include <zelvor/analysis/quantitation/labeled/ChannelMeasurer.h>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class GroupArbiterAlgorithm;
  class MSExperiment;

  class MissingChannelRequantifier
  {
  public:
    MissingChannelRequantifier(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : measurer_(settings, channels) {}

    // owners: whether the blacklist records the owner of each reserved peak (then only peaks of a reported
    // feature are forbidden).
    void requantify(ConsensusMap& run_map, const FeatureMap& features, const MSExperiment& spectra, const MSExperiment& blacklist, bool owners,
                    const GroupArbiterAlgorithm& resolver) const;
    // On a linked map: the re-quantified channels of the identifications become per-feature runs and labels.
    static void annotateRequantified(ConsensusMap& linked);

  private:
    ChannelMeasurer measurer_;
  };
} // namespace Zelvor
