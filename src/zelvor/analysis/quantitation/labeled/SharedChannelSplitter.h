// Channels that two identified peptides share. Two peptides whose masses differ by almost exactly a label
// shift put a channel of one on a channel of the other (a light peptide 2 ppm from another's Lys8 channel);
// when they co-elute, each multiplet's channel holds the other's signal too. The shared trace is split by the
// elution profiles of the multiplets' other channels: over the spectra of both, the trace is fitted as a
// non-negative sum of those profiles, and each multiplet's channel takes its part: the fitted factor of its own
// profile times its unshared channels' intensity. Peptides whose profiles (nearly) coincide are left as they are:
// their elution cannot tell their parts apart.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusFeature;
  class ConsensusMap;
  class FeatureMap;
  class MSExperiment;
  class MSSpectrum;

  class SharedChannelSplitter
  {
  public:
    SharedChannelSplitter(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : settings_(settings), channels_(channels) {}

    // multiplets with their mapped identifications; channel_features by handle unique id (first hull spanning
    // the elution region); spectra: the centroided MS1 spectra. Only multiplets of different peptides take
    // part, each with an identification that fits its channels. Returns the number of channels whose
    // intensity was split.
    std::size_t split(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& spectra) const;

    // A channel of a multiplet: its index in the multiplet map and its handle's map index.
    struct Sharing
    {
      std::size_t multiplet;
      std::uint64_t channel;
    };
    using Partners = std::map<std::pair<std::size_t, std::uint64_t>, std::vector<Sharing>>;

  private:
    // The elution profile of a multiplet's unshared channels over the window's spectra (isotopes 0 to 2), each
    // moved to where the shared channel `member` elutes (by `run_slope`, seconds per deuterium atom, where the
    // unshared channels show no trend); empty when every channel is shared.
    std::vector<double> memberProfile(const ConsensusFeature& multiplet, const Sharing& member, const std::map<std::uint64_t, std::size_t>& channel_of,
                                      const Partners& partners, const std::vector<const MSSpectrum*>& window, double spacing, double run_slope) const;
    // Deuterium atoms of a channel's labels.
    double deuteriumOf_(std::size_t channel) const;
    // The median elution trend (seconds per deuterium atom) of the identified multiplets over their unshared channels.
    double runElutionSlope_(const ConsensusMap& multiplets, const std::vector<std::map<std::uint64_t, std::size_t>>& channel_of, const Partners& partners,
                            const std::vector<std::pair<double, double>>& region, const MSExperiment& spectra) const;

    const LabeledQuantSettings& settings_;
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
