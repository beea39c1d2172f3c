// The isotope patterns of an identified peptide's channels from its formula: the unlabelled sequence with
// each channel's labels on every site they label. Label atoms of a single isotope (2H, 13C, 15N) add no
// isotope peaks, so the channels of one peptide have patterns of their own (a Dimethyl8 channel, with two
// carbons fewer of natural abundance, has a smaller M+4 than a Dimethyl4 channel).
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/chemistry/AASequence.h>

#include <cstddef>
#include <vector>

namespace Zelvor
{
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

  private:
    const LabelChannelTable& channels_;
  };
} // namespace Zelvor
