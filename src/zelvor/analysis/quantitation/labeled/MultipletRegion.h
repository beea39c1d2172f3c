// The retention-time region of a detected multiplet: its own retention time widened by the hulls of its
// channel features.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace Zelvor
{
  class ConsensusFeature;
  class Feature;

  // (start, end); `feature_of` gives the channel feature of a handle's unique id, or null.
  std::pair<double, double> multipletRegion(const ConsensusFeature& multiplet, const std::function<const Feature*(std::uint64_t)>& feature_of);
} // namespace Zelvor
