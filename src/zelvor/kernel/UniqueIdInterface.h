// A 64-bit unique identifier carried by features and maps; 0 means "none assigned".
#pragma once

#include <cstdint>

namespace Zelvor
{
  class UniqueIdInterface
  {
  public:
    static constexpr std::uint64_t INVALID = 0;

    std::uint64_t getUniqueId() const { return unique_id_; }
    void setUniqueId(std::uint64_t id) { unique_id_ = id; }
    bool hasValidUniqueId() const { return unique_id_ != INVALID; }
    void clearUniqueId() { unique_id_ = INVALID; }
    // Assigns a fresh identifier; returns it.
    std::uint64_t setUniqueId();
    // Assigns a fresh identifier only when there is none; returns whether one was assigned.
    bool ensureUniqueId();

    bool operator==(const UniqueIdInterface& other) const = default;

  private:
    std::uint64_t unique_id_ = INVALID;
  };
} // namespace Zelvor
