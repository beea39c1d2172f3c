// Integer keys by an open-addressing table: numbering by first appearance and look-ups, over keys
// from the whole 64-bit range, repeated keys and keys that differ only in their high bits.
#include <zelvor/base/IntegerKeyPositions.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace Zelvor;

// Each case is checked twice: numberByFirstAppearance against a std::map built in key order, and
// an IntegerKeyPositions table filled by entry index and then looked up by key value.
TEST(IntegerKeyPositions, NumbersKeysByFirstAppearanceAndFindsThem)
{
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  struct Case
  {
    std::string what;
    std::vector<std::int64_t> keys;
  };
  std::vector<std::int64_t> high_bits; // equal low bits: one slot unless the hash mixes
  // i % 1500 gives 1500 distinct keys, each met twice (at i and i + 1500), and the shift by 40
  // leaves their low 40 bits zero.
  for (std::int64_t i = 0; i < 3000; ++i) high_bits.push_back((i % 1500) << 40);
  const std::vector<Case> cases = {
    {"empty", {}},
    {"extremes and zero", {highest, lowest, 0, -1, lowest, highest, 1, 0}},
    {"one key repeated", {7, 7, 7, 7}},
    {"high bits only, each twice", high_bits},
  };
  for (const Case& c : cases)
  {
    std::map<std::int64_t, std::uint32_t> expected;
    // emplace leaves a key already present untouched, so each key keeps the map size at its first
    // appearance; for "extremes and zero" highest gets 0, lowest 1, 0 gets 2, -1 gets 3 and 1 gets
    // 4, so the count is 5.
    for (std::int64_t key : c.keys) expected.emplace(key, static_cast<std::uint32_t>(expected.size()));
    const FirstAppearanceNumbers numbers = numberByFirstAppearance(c.keys);
    EXPECT_EQ(numbers.count, expected.size()) << c.what;
    ASSERT_EQ(numbers.of_entry.size(), c.keys.size()) << c.what;
    for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(numbers.of_entry[i], expected.at(c.keys[i])) << c.what;

    IntegerKeyPositions positions(c.keys);
    // findOrAdd takes entry indices, not key values; the table reads each index's key from the
    // vector given to the constructor.
    for (std::size_t i = 0; i < c.keys.size(); ++i) positions.findOrAdd(i);
    for (std::size_t i = 0; i < c.keys.size(); ++i)
    {
      const std::size_t first = positions.find(c.keys[i]);
      ASSERT_NE(first, IntegerKeyPositions::NONE) << c.what;
      EXPECT_EQ(c.keys[first], c.keys[i]) << c.what;
      // For a repeated key, the position found must be one of its own entries no later than i,
      // with the same first-appearance number.
      EXPECT_LE(first, i) << c.what;
      EXPECT_EQ(numbers.of_entry[first], numbers.of_entry[i]) << c.what;
    }
    // A probe is skipped when a case contains it; 1 << 62 has only a high bit set, like the
    // high_bits keys, yet lies above all of them.
    for (std::int64_t absent : {std::int64_t{42}, std::int64_t{-42}, std::int64_t{1} << 62})
    {
      if (!expected.count(absent)) { EXPECT_EQ(positions.find(absent), IntegerKeyPositions::NONE) << c.what; }
    }
  }
}
