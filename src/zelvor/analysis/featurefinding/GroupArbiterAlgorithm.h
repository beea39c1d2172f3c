// Matches peptide multiplets against the labels of their identifications.
//
// Built so far: the expected m/z of every channel of an identified peptide and the check whether the
// identifications of a multiplet fit its channels. The channel of an identification is the one whose labels
// are exactly the label modifications of its sequence ("no_label" for none); the expected m/z of channel k
// puts channel k's labels on every site of the unlabelled sequence that a label of any channel modifies.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/ConsensusFeature.h>
#include <zelvor/kernel/MSExperiment.h>

#include <cstdint>
#include <set>
#include <string>

#include <vector>

namespace Zelvor
{
  class GroupArbiterAlgorithm : public DefaultParamHandler
  {
  public:
    GroupArbiterAlgorithm();

    // Expected m/z per channel (channel order) of the peptide at `charge`, and in `own_channel` the 0-based
    // channel its label modifications designate (-1 when they fit no single channel).
    std::vector<double> expectedChannelMZs(const AASequence& sequence, int charge, int& own_channel) const;
    // The same, also giving per channel the label short names it puts on the peptide.
    std::vector<double> expectedChannelMZs(const AASequence& sequence, int charge, int& own_channel,
                                           std::vector<std::multiset<std::string>>& channel_labels) const;

    // The unique id of the feature that reserved peak `index` of a blacklist spectrum (0 when none is recorded).
    static std::uint64_t blacklistOwner(const MSSpectrum& spectrum, std::size_t index);
    // Replaces the owner ids of a blacklist spectrum (one per peak).
    static void setBlacklistOwners(MSSpectrum& spectrum, const std::vector<std::uint64_t>& owners);
    // Whether the blacklist records owners.
    static bool hasBlacklistOwners(const MSExperiment& blacklist);

    // Per identification of the feature (in order): whether its first hit's labels fit the feature: every
    // handle lies within 'mass_tolerance' (Da, over the charge) of the expected m/z of its channel, and the
    // identification's own channel is one of the feature's channels or missing from it.
    std::vector<bool> checkIdentifications(const ConsensusFeature& feature) const;
  };
} // namespace Zelvor
