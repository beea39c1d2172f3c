// The extraction schedule: every assay of every window exactly once, in window and assay order,
// in rounds within the assay budget and the window limit.
#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvor;

TEST(ExtractionSchedule, CoversEveryAssayInOrderWithinTheBounds)
{
  struct Case
  {
    std::string name;
    std::vector<std::size_t> sizes;
    ExtractionBatching batching;
    unsigned threads;
    std::size_t window_limit;
    std::size_t rounds; // expected
    std::size_t units;  // expected
  };
  const std::size_t big = ExtractionSchedule::MAX_AUTOMATIC_UNIT * 5 + 3;
  const std::vector<Case> cases = {
    // Automatic: half a window per unit (at least 32 assays), 2 x 4 units' worth per round.
    {"automatic small", {100, 0, 10, 64}, {}, 4, 0, 1, 5},
    {"automatic large windows", {big, big}, {}, 1, 0, 6, 12},
    {"batch size", {10, 7}, {3, -1, -1, false}, 2, 0, 1, 7},
    {"inner batch size only when automatic", {10}, {4, 2, -1, false}, 2, 0, 1, 3},
    {"inner batch size", {10}, {0, 2, -1, false}, 2, 0, 1, 5},
    {"one window at a time", {5, 5, 5}, {0, -1, 1, false}, 8, 0, 3, 3},
    {"memory limit", {5, 5, 5, 5}, {}, 8, 2, 2, 4},
    {"nothing to do", {0, 0}, {}, 4, 0, 0, 0},
  };
  for (const auto& c : cases)
  {
    const auto rounds = ExtractionSchedule::plan(c.sizes, c.batching, c.threads, c.window_limit);
    EXPECT_EQ(rounds.size(), c.rounds) << c.name;
    std::size_t units = 0, window = 0, next = 0;
    for (const auto& round : rounds)
    {
      ASSERT_FALSE(round.units.empty()) << c.name;
      std::size_t assays = 0;
      std::vector<std::size_t> windows;
      for (const auto& unit : round.units)
      {
        // Consecutive assays, window by window.
        if (unit.window != window)
        {
          EXPECT_EQ(next, c.sizes[window]) << c.name;
          EXPECT_GT(unit.window, window) << c.name;
          window = unit.window;
          next = 0;
        }
        EXPECT_EQ(unit.begin, next) << c.name;
        EXPECT_GT(unit.end, unit.begin) << c.name;
        next = unit.end;
        assays += unit.end - unit.begin;
        if (windows.empty() || windows.back() != unit.window) windows.push_back(unit.window);
        ++units;
      }
      EXPECT_EQ(round.windows, windows) << c.name;
      const std::size_t window_cap = c.window_limit > 0 ? c.window_limit
                                     : c.batching.max_concurrent_windows > 0
                                       ? static_cast<std::size_t>(c.batching.max_concurrent_windows)
                                       : windows.size();
      EXPECT_LE(windows.size(), window_cap) << c.name;
      if (round.units.size() > 1)
      {
        EXPECT_LE(assays, 2 * c.threads * ExtractionSchedule::MAX_AUTOMATIC_UNIT) << c.name;
      }
    }
    if (!rounds.empty()) EXPECT_EQ(next, c.sizes[window]) << c.name;
    EXPECT_EQ(units, c.units) << c.name;
  }
}
