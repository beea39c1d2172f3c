// Normalises the channels of one run of an isobaric consensus map to its reference channel.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class IsobaricQuantitationMethod;

  class IsobaricNormalizer
  {
  public:
    explicit IsobaricNormalizer(const IsobaricQuantitationMethod& method);

    // For every channel, the median of (channel / reference channel) over the features where both
    // are finite and positive; the channel's intensities are divided by it. Non-finite and zero
    // values take no part and stay as they are. Channels are recognised by the column headers'
    // "channel_id"; feature intensities become the sum of their channels.
    // Returns the factors, one per channel (1 where no ratio could be formed).
    std::vector<double> normalize(ConsensusMap& map) const;

  private:
    std::size_t channel_count_;
    std::size_t reference_channel_;
  };
} // namespace Zelvor
