// Positions of 64-bit integer keys in a list, and the list's keys numbered by first appearance,
// by an open-addressing table instead of a node per key.
#pragma once

#include <zelvor/base/PositionsByHash.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelvor
{
  // Bits of a key spread over the whole word: the table's slot is the hash's low bits.
  inline std::size_t mixedIntegerHash(std::uint64_t key)
  {
    key ^= key >> 30;
    key *= 0xBF58476D1CE4E5B9ULL;
    key ^= key >> 27;
    key *= 0x94D049BB133111EBULL;
    key ^= key >> 31;
    return static_cast<std::size_t>(key);
  }

  class IntegerKeyPositions
  {
  public:
    static constexpr std::size_t NONE = PositionsByHash::NONE;

    // The list stays owned by the caller and must outlive this index.
    explicit IntegerKeyPositions(const std::vector<std::int64_t>& keys) : keys_(keys)
    {
      positions_.reserve(keys.size());
    }

    // The first noted position whose key equals keys[position], or NONE after noting `position`.
    std::size_t findOrAdd(std::size_t position)
    {
      const std::int64_t key = keys_[position];
      return positions_.findOrAdd(mixedIntegerHash(static_cast<std::uint64_t>(key)), position,
                                  [&](std::size_t p) { return keys_[p] == key; });
    }

    // The noted position with the key, or NONE. Safe to call from several threads at once.
    std::size_t find(std::int64_t key) const
    {
      return positions_.find(mixedIntegerHash(static_cast<std::uint64_t>(key)),
                             [&](std::size_t p) { return keys_[p] == key; });
    }

  private:
    const std::vector<std::int64_t>& keys_;
    PositionsByHash positions_;
  };

  // Each entry's key numbered 0, 1, ... in order of first appearance.
  struct FirstAppearanceNumbers
  {
    std::vector<std::uint32_t> of_entry;
    std::size_t count = 0;
  };

  inline FirstAppearanceNumbers numberByFirstAppearance(const std::vector<std::int64_t>& keys)
  {
    FirstAppearanceNumbers result;
    result.of_entry.resize(keys.size());
    IntegerKeyPositions positions(keys);
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
      const std::size_t first = positions.findOrAdd(i);
      result.of_entry[i] =
        first == IntegerKeyPositions::NONE ? static_cast<std::uint32_t>(result.count++) : result.of_entry[first];
    }
    return result;
  }
} // namespace Zelvor
