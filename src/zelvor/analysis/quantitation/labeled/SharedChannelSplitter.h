// Channels that two identified peptides share. Two peptides whose masses differ by almost exactly a label
// shift put a channel of one on a channel of the other (a light peptide 2 ppm from another's Lys8 channel);
// when they co-elute, each multiplet's channel holds the other's signal too. The shared trace is split by the
// elution profiles of the multiplets' other channels: over the spectra of both, the trace is fitted as a
// non-negative sum of those profiles, and each multiplet keeps the part of its channel's signal that its own
// profile explains within its own region.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <cstddef>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class MSExperiment;

  class SharedChannelSplitter
  {
  public:
    SharedChannelSplitter(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : settings_(settings), channels_(channels) {}

    // multiplets with their mapped identifications; channel_features by handle unique id (first hull spanning
    // the elution region); spectra: the centroided MS1 spectra. Only multiplets of different peptides take
    // part, each with an identification that fits its channels. Returns the number of channels whose
    // intensity was split.
    std::size_t split(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& spectra) const;

  private:
    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
