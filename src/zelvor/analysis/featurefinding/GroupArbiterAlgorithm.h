// Matches peptide multiplets against the labels of their identifications.
//
// The channel of an identification is the one whose labels
// are exactly the label modifications of its sequence ("no_label" for none); the expected m/z of channel k
// puts channel k's labels on every site of the unlabelled sequence that a label of any channel modifies.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/ConsensusFeature.h>
#include <zelvor/kernel/MSExperiment.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  class PeptideHit;
  class ConsensusMap;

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

    // Key of a peptide independent of its channel: the sequence without label modifications and the charge.
    std::string peptideKey(const PeptideHit& hit, int charge) const;
    // Per handle unique id (not 0) of every identified multiplet: the peptide key of its first identification.
    std::map<std::uint64_t, std::string> ownerPeptides(const ConsensusMap& multiplets) const;

    // How the owner of a reserved peak relates to a peptide: no owner recorded; a feature of no identified
    // multiplet; the same peptide; the same sequence at another charge; another peptide (4).
    enum class OwnerRelation
    {
      NO_OWNER = 0,
      UNIDENTIFIED_FEATURE = 1,
      SAME_PEPTIDE = 2,
      OTHER_CHARGE = 3,
      OTHER_PEPTIDE = 4
    };
    static OwnerRelation classifyBlacklistOwner(std::uint64_t owner, const std::string& peptide_key,
                                                const std::map<std::uint64_t, std::string>& owner_peptides);

    // Accepted multiplets go to `resolved`, the others to `rejected` (in map order). A multiplet is accepted when
    // it has an identification whose first hit designates a channel and every handle lies within
    // 'mass_tolerance' of one channel's expected m/z (each channel taken once). With 'conflict_resolution'
    // "identification" the handles take the channel they lie on as map index; otherwise their map index must
    // already be that channel. Identifications that do not fit the accepted multiplet become unassigned
    // identifications of `resolved`. With 'complete_partial' every channel without a handle gets one at its
    // expected m/z with intensity 0 and unique id 0, and the multiplet's m/z becomes that of channel 0. The
    // identifications get their channel as "map_index" (also on the first hit). `resolved` takes the
    // unassigned identifications, protein identification runs and data processing of `multiplets`.
    // With 'use_blacklist_owners', handles of missing channels that lie on reserved peaks are counted in the
    // returned number (their values are taken from those peaks only when the owners allow it, later).
    std::size_t resolve(const ConsensusMap& multiplets, ConsensusMap& resolved, ConsensusMap& rejected, const MSExperiment& blacklist) const;

  private:
    // The sequence without label modifications of the configured labels.
    AASequence unlabeled_(const AASequence& sequence) const;
  };
} // namespace Zelvor
