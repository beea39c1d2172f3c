#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ThreadBudget.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using namespace Zelvor;

// A thread started after the budget is set sees it, and so do its loops, with no setting of its own.
TEST(ThreadBudget, ReachesThreadsStartedAfterItIsSet)
{
  const unsigned before = ThreadBudget::threads();
  for (unsigned budget : {1u, 3u})
  {
    ThreadBudget::set(budget);
    unsigned seen_limit = 0, seen_loop_threads = 0;
    std::set<unsigned> slots;
    std::thread later([&] {
      seen_limit = ThreadBudget::threads();
      seen_loop_threads = parallelForThreads(1000);
      std::mutex mutex;
      parallelFor(
        1000,
        [&](std::size_t, unsigned slot) {
          std::lock_guard lock(mutex);
          slots.insert(slot);
        },
        {.chunk = 1});
    });
    later.join();
    EXPECT_EQ(seen_limit, budget);
    EXPECT_EQ(seen_loop_threads, budget);
    EXPECT_LE(slots.size(), budget);
    EXPECT_LT(*slots.rbegin(), budget);
  }
  ThreadBudget::set(0);
  EXPECT_EQ(ThreadBudget::threads(), 1u) << "0 counts as 1";
  ThreadBudget::set(before);
}
