// Process-wide source of 64-bit identifiers (never 0). Seeded from the clock and the system's
// random device; setSeed makes the sequence reproducible (test mode). Thread-safe.
#pragma once

#include <cstdint>

namespace Zelvor
{
  class UniqueIdGenerator
  {
  public:
    static std::uint64_t getUniqueId();
    // Restarts the sequence from `seed`: equal seeds give equal sequences.
    static void setSeed(std::uint64_t seed);
    static std::uint64_t getSeed();
  };
} // namespace Zelvor
