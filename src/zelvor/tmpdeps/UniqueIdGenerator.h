// Temporary stand-in until the system family lands.
#pragma once

#include <cstdint>
#include <random>

namespace Zelvor
{
  class UniqueIdGenerator
  {
  public:
    static std::uint64_t getUniqueId()
    {
      static thread_local std::mt19937_64 engine(std::random_device{}());
      std::uint64_t v = 0;
      while (v == 0) v = engine();
      return v;
    }
  };
} // namespace Zelvor
