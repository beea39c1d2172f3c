// The isotope patterns of an identified peptide's channels from its formula: the unlabelled sequence with
// each channel's labels on every site they label. Label atoms of a single isotope (2H, 13C, 15N) add no
// isotope peaks, so the channels of one peptide have patterns of their own (a Dimethyl8 channel, with two
// carbons fewer of natural abundance, has a smaller M+4 than a Dimethyl4 channel).
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>
#include <zelvor/chemistry/AASequence.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace Zelvor
{
  class ConsensusFeature;

  // The identified peptide of a multiplet: its sequence without labels and, per handle (in handle order), the
  // channel of the labelled peptide that lies at the handle's m/z.
  struct FittingPeptide
  {
    AASequence unlabeled;
    std::vector<std::size_t> channel_of_handle;
  };
  class ChannelIsotopePatterns
  {
  public:
    explicit ChannelIsotopePatterns(const LabelChannelTable& channels) : channels_(channels) {}

    // Per channel (channel order) the peptide with that channel's labels; empty when a label site carries
    // another modification or a label is unknown to the modification database.
    std::vector<AASequence> labelledSequences(const AASequence& unlabeled) const;

    // Per channel the relative intensities of isotopes 0 to count - 1 of the labelled peptide (the whole
    // pattern sums to 1); empty as labelledSequences.
    std::vector<std::vector<double>> patterns(const AASequence& unlabeled, std::size_t count) const;

    // The first identification of the multiplet (at its charge) whose labelled peptide puts a channel within
    // twice the m/z tolerance of every handle; none when no identification fits.
    std::optional<FittingPeptide> fittingPeptide(const ConsensusFeature& multiplet, const LabeledQuantSettings& settings) const;

  private:
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
