/*
 * Checks that parallelFor, with OpenMP or plain threads and with dynamic or static schedules, runs
 * every index exactly once and hands out slot numbers below the team size from parallelForThreads.
 * When bodies throw, the exception reaching the caller is the one from the lowest failing index,
 * whatever the thread count. With the finishing flag set, all indices still run before that
 * exception is rethrown.
 */
#include <zelvor/base/ParallelFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zelvor;

TEST(ParallelForTest, RunsEveryIndexOnceWithSlotsWithinTheTeam)
{
  for (unsigned threads : {1u, 2u, 7u})
  {
    for (ParallelWorkers workers : {ParallelWorkers::OpenMP, ParallelWorkers::PlainThreads})
    {
      const std::size_t count = 1000;
      std::vector<std::atomic<int>> seen(count);
      // The team is computed from the same count and thread request as the call, so every slot
      // must lie in [0, team).
      const unsigned team = parallelForThreads(count, threads);
      std::atomic<bool> slot_out_of_range{false};
      parallelFor(
          count,
          [&](std::size_t i, unsigned slot) {
            seen[i].fetch_add(1);
            if (slot >= team) slot_out_of_range = true;
          },
          {threads, 3, ParallelSchedule::Dynamic, false, workers});
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "index " << i << ", threads " << threads;
      EXPECT_FALSE(slot_out_of_range.load());
    }
  }
  // The team never exceeds the number of indices, and zero indices still give a team of one.
  EXPECT_EQ(parallelForThreads(3, 8), 3u);
  EXPECT_EQ(parallelForThreads(0, 8), 1u);
}

TEST(ParallelForTest, RethrowsTheFailureOfTheLowestIndexAtAnyThreadCount)
{
  for (unsigned threads : {1u, 2u, 8u})
  {
    for (ParallelSchedule schedule : {ParallelSchedule::Dynamic, ParallelSchedule::Static})
    {
      try
      {
        parallelFor(
            500,
            [](std::size_t i) {
              // Two neighbouring failures and one far away: whichever thread throws first, the
              // rethrown failure must be index 37.
              if (i == 37 || i == 38 || i == 411) throw std::runtime_error("index " + std::to_string(i));
            },
            {threads, 1, schedule});
        FAIL() << "no exception";
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), "index 37") << "threads " << threads;
      }
    }
    try
    {
      // Apart from threads and workers the options keep their defaults, so the default schedule is
      // what runs on plain threads.
      ParallelForOptions plain;
      plain.threads = threads;
      plain.workers = ParallelWorkers::PlainThreads;
      parallelFor(
          500, [](std::size_t i) { if (i == 37 || i == 38 || i == 411) throw std::runtime_error("index " + std::to_string(i)); },
          plain);
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "index 37") << "plain threads " << threads;
    }
  }
}

TEST(ParallelForTest, FinishAfterFailureRunsEveryIndexAndRethrowsTheLowest)
{
  for (unsigned threads : {1u, 3u, 8u})
  {
    std::vector<std::atomic<int>> seen(300);
    try
    {
      parallelFor(
          seen.size(),
          [&](std::size_t i) {
            seen[i].fetch_add(1);
            if (i == 5 || i == 250) throw std::runtime_error("index " + std::to_string(i));
          },
          {threads, 1, ParallelSchedule::Static, true});
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "index 5") << "threads " << threads;
    }
    // With the finishing flag, no index is skipped after index 5 fails, and the failure of 250
    // gives way to the lower index.
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "index " << i << ", threads " << threads;
  }
}
