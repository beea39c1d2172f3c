// Joining of partial multiplets that are the other channels of an identified partial multiplet: they are
// re-measured against the most intense channel over their common elution region.
#pragma once

#include <zelvor/analysis/quantitation/labeled/ChannelMeasurer.h>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class GroupArbiterAlgorithm;
  class MSExperiment;

  class IdentifiedChannelJoiner
  {
  public:
    IdentifiedChannelJoiner(const LabeledQuantSettings& settings, const LabelChannelTable& channels)
      : settings_(settings), channels_(channels), measurer_(settings, channels)
    {
    }

    void join(ConsensusMap& multiplets, const FeatureMap& features, const GroupArbiterAlgorithm& resolver, const MSExperiment& spectra,
              const MSExperiment& blacklist) const;

  private:
    struct Join;

    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
    ChannelMeasurer measurer_;
  };
} // namespace Zelvor
