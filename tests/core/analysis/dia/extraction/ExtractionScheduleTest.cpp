// The extraction schedule, driven by simulated workers that finish their tasks in a random order:
// every assay of every window exactly once, in assay order within a window and windows opened in
// order, within the window limit and the budget of held results, without a deadlock.
#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace Zelvor;

TEST(ExtractionSchedule, CoversEveryAssayInOrderWithinTheBounds)
{
  // Each case gives per-window assay counts, the batching settings, the number of simulated
  // workers, the window limit passed to the schedule, and the expected totals.
  struct Case
  {
    std::string name;
    std::vector<std::size_t> sizes;
    ExtractionBatching batching;
    unsigned threads;
    std::size_t window_limit;
    std::size_t converted; // windows read into memory, expected
    std::size_t units;     // expected; 0: not fixed (automatic units shrink at the end)
  };
  // Automatic units hold at most MAX_AUTOMATIC_UNIT assays, so a window of 5 MAX + 3 needs 6
  // units; two such windows on one thread give the expected 12.
  const std::size_t big = ExtractionSchedule::MAX_AUTOMATIC_UNIT * 5 + 3;
  const std::vector<Case> cases = {
    // Automatic: half a window per unit (at least 32 assays); one-unit windows are not converted.
    {"automatic small", {100, 0, 10, 64}, {}, 4, 0, 2, 0},
    {"automatic small, one thread", {100, 0, 10, 64}, {}, 1, 0, 2, 5},
    {"automatic large windows", {big, big}, {}, 1, 0, 2, 12},
    {"automatic large windows, shrinking at the end", {big, big, big}, {}, 4, 0, 3, 0},
    {"batch size", {10, 7}, {3, -1, -1, false}, 2, 0, 2, 7},
    {"inner batch size only when automatic", {10}, {4, 2, -1, false}, 2, 0, 1, 3},
    {"inner batch size", {10}, {0, 2, -1, false}, 2, 0, 1, 5},
    {"one window at a time", {5, 5, 5}, {0, -1, 1, true}, 8, 0, 3, 3},
    {"memory limit", {5, 5, 5, 5}, {0, -1, -1, true}, 8, 2, 4, 4},
    {"more windows than the result budget", std::vector<std::size_t>(40, 3000), {}, 2, 0, 40, 0},
    {"windows larger than the result budget", std::vector<std::size_t>(6, 9000), {}, 1, 0, 6, 54},
    {"nothing to do", {0, 0}, {}, 4, 0, 0, 0},
  };
  for (const auto& c : cases)
  {
    for (unsigned seed = 0; seed < 5; ++seed)
    {
      const std::string name = c.name + " (seed " + std::to_string(seed) + ")";
      std::mt19937 random(seed);
      ExtractionSchedule schedule(c.sizes, c.batching, c.threads, c.window_limit);
      // The expected limit is the constructor's window limit if it is set, otherwise
      // max_concurrent_windows if that is positive, and otherwise the thread count.
      const std::size_t limit = c.window_limit > 0 ? c.window_limit
                                : c.batching.max_concurrent_windows > 0
                                  ? static_cast<std::size_t>(c.batching.max_concurrent_windows)
                                  : c.threads;
      EXPECT_EQ(schedule.windowLimit(), limit) << name;

      std::vector<std::size_t> next(c.sizes.size(), 0), done(c.sizes.size(), 0), first_unit(c.sizes.size(), 0),
        last_unit(c.sizes.size(), 0), largest_unit(c.sizes.size(), 0);
      std::vector<char> opened(c.sizes.size(), 0), converted(c.sizes.size(), 0), complete(c.sizes.size(), 0);
      std::vector<ExtractionSchedule::Task> running;
      std::size_t units = 0, conversions = 0, written = 0, last_opened = 0, most_held = 0;
      bool finished = false;
      // Opening a window for the first time requires that no later window is already open, so
      // windows open in increasing order.
      const auto open = [&](std::size_t w) {
        if (opened[w]) return;
        for (std::size_t v = w + 1; v < c.sizes.size(); ++v) EXPECT_FALSE(opened[v]) << name << ": windows out of order";
        opened[w] = 1;
        last_opened = w;
      };
      while (!finished)
      {
        // The loop hands out tasks until c.threads are running; Wait stops the filling until a
        // running task ends.
        while (running.size() < c.threads)
        {
          const auto task = schedule.next();
          if (task.kind == ExtractionSchedule::Task::Finished) finished = true;
          if (task.kind == ExtractionSchedule::Task::Wait || task.kind == ExtractionSchedule::Task::Finished) break;
          if (task.kind == ExtractionSchedule::Task::Convert)
          {
            open(task.window);
            ++conversions;
            EXPECT_TRUE(schedule.converts(task.window)) << name;
          }
          else
          {
            const auto& u = task.unit;
            // A converted window is opened by its Convert task, and any other window by its first
            // unit.
            if (!schedule.converts(u.window)) open(u.window);
            ASSERT_TRUE(opened[u.window]) << name;
            // A unit of a converted window may start only after that window's conversion has
            // finished.
            EXPECT_TRUE(!schedule.converts(u.window) || converted[u.window]) << name << ": unit before its window";
            // Units must be contiguous and in order: each begins where the window's previous unit
            // ended.
            EXPECT_EQ(u.begin, next[u.window]) << name;
            ASSERT_GT(u.end, u.begin) << name;
            ASSERT_LE(u.end, c.sizes[u.window]) << name;
            const std::size_t size = u.end - u.begin;
            if (c.batching.batch_size > 0)
              EXPECT_TRUE(size == static_cast<std::size_t>(c.batching.batch_size) || u.end == c.sizes[u.window]) << name;
            if (u.begin == 0) first_unit[u.window] = size;
            last_unit[u.window] = size;
            largest_unit[u.window] = std::max(largest_unit[u.window], size);
            next[u.window] = u.end;
            ++units;
          }
          EXPECT_LE(schedule.heldWindows(), limit) << name;
          std::size_t held_windows = 0;
          // A window counts as held from the time it is opened until it is written.
          for (std::size_t w = 0; w < c.sizes.size(); ++w) held_windows += opened[w] && w >= written ? 1 : 0;
          // The result budget is enforced only when more than two windows are held; one window
          // being extracted plus one waiting to be written may exceed it.
          if (held_windows > 2) EXPECT_LE(schedule.heldAssays(), schedule.assayBudget()) << name;
          most_held = std::max(most_held, held_windows);
          running.push_back(task);
        }
        if (finished) break;
        // No task is running and the schedule answered Wait, so only a write can let it continue.
        if (running.empty())
        {
          // Only the writer can free a place: it writes the next complete window.
          while (written < c.sizes.size() && c.sizes[written] == 0) ++written;
          // If the next window in order is not complete, nothing can ever progress, which is a
          // deadlock.
          ASSERT_TRUE(written < c.sizes.size() && complete[written]) << name << ": deadlock";
          schedule.written(written++);
          continue;
        }
        // A random task ends; sometimes the writer catches up first.
        while (written < c.sizes.size() && (c.sizes[written] == 0 || complete[written]) && random() % 2 == 0)
        {
          if (c.sizes[written] > 0) schedule.written(written);
          ++written;
        }
        // The finishing task is chosen at random, so units complete out of order.
        const std::size_t k = random() % running.size();
        const auto task = running[k];
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        if (task.kind == ExtractionSchedule::Task::Convert)
        {
          converted[task.window] = 1;
          schedule.converted(task.window);
          continue;
        }
        done[task.unit.window] += task.unit.end - task.unit.begin;
        // unitDone must return true exactly for the unit that completes its window, whatever order
        // its units finished in.
        const bool last = schedule.unitDone(task.unit);
        EXPECT_EQ(last, done[task.unit.window] == c.sizes[task.unit.window]) << name;
        if (last) complete[task.unit.window] = 1;
      }
      EXPECT_TRUE(running.empty()) << name;
      for (std::size_t w = 0; w < c.sizes.size(); ++w)
      {
        EXPECT_EQ(done[w], c.sizes[w]) << name << ", window " << w;
        if (c.sizes[w] == 0) continue;
        // The automatic size is half the window rounded up, clamped to the allowed range; 100
        // assays give 50.
        const std::size_t automatic =
          std::clamp((c.sizes[w] + 1) / 2, ExtractionSchedule::MIN_AUTOMATIC_UNIT, ExtractionSchedule::MAX_AUTOMATIC_UNIT);
        // Automatic units: about half a window at most, the whole first one on one thread.
        if (c.batching.batch_size <= 0 && c.batching.inner_batch_size <= 0)
        {
          EXPECT_LE(largest_unit[w], automatic) << name;
          // On one thread the first unit is the automatic size, or the whole window when the
          // window is smaller than that.
          if (c.threads == 1) EXPECT_EQ(first_unit[w], std::min(automatic, c.sizes[w])) << name;
        }
      }
      EXPECT_EQ(conversions, c.converted) << name;
      if (c.units > 0) EXPECT_EQ(units, c.units) << name;
      // One window is extracted while the one before it waits to be written.
      if (c.name == "windows larger than the result budget") EXPECT_EQ(most_held, 2u) << name;
      // With four threads on three large windows, the last opened window's final unit must be
      // smaller than its first unit.
      if (c.name == "automatic large windows, shrinking at the end")
        EXPECT_LT(last_unit[last_opened], first_unit[last_opened]) << name;
    }
  }
}
