#include <zelvor/base/PagePrefault.h>
#include <zelvor/base/ThreadBudget.h>

#include "TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace Zelvor;

// Taking the pages writes nothing: what a buffer holds stays, around and inside the range, for
// ranges shorter than one stretch, over several, and starting and ending inside a page.
TEST(PagePrefault, LeavesWhatTheBufferHolds)
{
  const unsigned before = ThreadBudget::threads();
  ThreadBudget::set(4);
  constexpr std::size_t MiB = std::size_t{1} << 20;
  struct Case
  {
    std::size_t offset, bytes;
  };
  for (const Case c : {Case{0, 0}, Case{5, 100}, Case{0, 4 * MiB}, Case{3, 9 * MiB + 17}, Case{4093, 12 * MiB}})
  {
    std::vector<std::uint8_t> buffer(c.offset + c.bytes + 64);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);
    PagePrefault::inParallel(buffer.data() + c.offset, c.bytes);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) changed += buffer[i] != static_cast<std::uint8_t>(i * 131 + 7);
    EXPECT_EQ(changed, 0u) << c.offset << " " << c.bytes;
  }
  // A fresh buffer: its pages taken before its elements are made.
  std::vector<std::uint64_t> fresh;
  fresh.reserve(3 * MiB);
  PagePrefault::inParallel(fresh.data(), 3 * MiB * sizeof(std::uint64_t));
  fresh.resize(3 * MiB, 42);
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), 42u), static_cast<std::ptrdiff_t>(fresh.size()));
  ThreadBudget::set(before);
}
