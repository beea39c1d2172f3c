// Sorting by the digits of 64-bit keys instead of by comparisons, and the key that sorts doubles
// by descending value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace Zelvor::DigitSort
{
  // A key of a value (not NaN) whose unsigned order is the descending order of the values, with
  // both zeros equal: equal keys are equal values.
  inline std::uint64_t descendingKey(double value)
  {
    if (value == 0.0) value = 0.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t sign = std::uint64_t{1} << 63;
    const std::uint64_t ascending = (bits & sign) ? ~bits : (bits | sign);
    return ~ascending;
  }

  // A stable sort of `items` by ascending `key_of(item)` (a 64-bit key), 11 bits at a time from the
  // lowest; digits that every item shares are skipped. Equal keys keep their order.
  template <typename Item, typename KeyOf>
  void sortByKey(std::vector<Item>& items, const KeyOf& key_of)
  {
    constexpr unsigned DIGIT_BITS = 11;
    constexpr std::size_t BUCKETS = std::size_t{1} << DIGIT_BITS;
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<Item> sorted(n);
    std::vector<std::size_t> start(BUCKETS);
    for (unsigned shift = 0; shift < 64; shift += DIGIT_BITS)
    {
      std::fill(start.begin(), start.end(), 0);
      for (const Item& item : items) ++start[(key_of(item) >> shift) & (BUCKETS - 1)];
      if (start[(key_of(items.front()) >> shift) & (BUCKETS - 1)] == n) continue;
      std::size_t total = 0;
      for (std::size_t& bucket : start) total += std::exchange(bucket, total);
      for (const Item& item : items) sorted[start[(key_of(item) >> shift) & (BUCKETS - 1)]++] = item;
      items.swap(sorted);
    }
  }
} // namespace Zelvor::DigitSort
