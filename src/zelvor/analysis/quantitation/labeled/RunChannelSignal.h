// Whether a channel shows signal of its own anywhere in a run. Where the samples lack a declared channel
// (triplex labels on a duplex run), the values found at its positions are the isotopes of a lighter channel
// whose mass difference is close to a whole number of isotope spacings (Arg6 on the light M+6, Lys4 near M+4).
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;

  class RunChannelSignal
  {
  public:
    // A value counts as the channel's own when it exceeds this multiple of what the lighter channels'
    // isotopes put on its position by the averagine pattern (a peptide's own composition may hold several
    // times the averagine share of a far isotope; a sample's channel at a tenth of the lighter one still
    // exceeds it wherever the overlapping isotope is M+3 or beyond).
    static constexpr double OWN_SIGNAL_FACTOR = 10.0;

    // The channels (map indices 1 and up of a run map with one column per channel) that hold a value in some
    // multiplet but no value of their own in any.
    static std::vector<std::size_t> emptyChannels(const ConsensusMap& run_map, std::size_t channel_count);
    // Removes the channel's values from every multiplet (reported as missing); returns how many were above 0.
    static std::size_t clear(ConsensusMap& run_map, std::size_t channel);
  };
} // namespace Zelvor
