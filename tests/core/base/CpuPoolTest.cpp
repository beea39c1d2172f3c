#include <zelvor/base/CpuPool.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/PoolResult.h>
#include <zelvor/base/TaskGroup.h>
#include <zelvor/base/ThreadBudget.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvor;

namespace
{
  // Counts the threads inside counted work at once; a thread in nested work counts once.
  struct Concurrency
  {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    std::atomic<bool> worker_index_out_of_range{false};
  };
  thread_local int depth = 0;

  template <typename Work>
  void counted(Concurrency& c, unsigned budget, Work&& work)
  {
    if (depth++ == 0)
    {
      const int now = ++c.now;
      int most = c.most.load();
      while (now > most && !c.most.compare_exchange_weak(most, now)) {}
    }
    if (CpuPool::workerIndex() >= budget) c.worker_index_out_of_range = true;
    work();
    if (--depth == 0) --c.now;
  }

  void spin() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

  // Budget restored when a test ends.
  struct BudgetScope
  {
    unsigned before = ThreadBudget::threads();
    ~BudgetScope() { ThreadBudget::set(before); }
  };
} // namespace

// Tasks whose loops hold loops of their own: never more threads in the work than the budget, and
// every iteration runs once, whatever the nesting.
TEST(CpuPool, NestedLoopsInTasksStayWithinTheBudget)
{
  BudgetScope scope;
  for (unsigned budget : {1u, 2u, 3u, 4u, 8u})
  {
    ThreadBudget::set(budget);
    Concurrency c;
    std::atomic<int> inner_runs{0};
    TaskGroup group;
    for (int task = 0; task < 6; ++task)
    {
      group.run([&] {
        counted(c, budget, [&] {
          parallelFor(12, [&](std::size_t) {
            counted(c, budget, [&] {
              spin();
              parallelFor(4, [&](std::size_t) { counted(c, budget, [&] { spin(); ++inner_runs; }); });
            });
          });
        });
      });
    }
    group.wait();
    EXPECT_EQ(inner_runs.load(), 6 * 12 * 4) << "budget " << budget;
    EXPECT_LE(c.most.load(), static_cast<int>(budget)) << "budget " << budget;
    EXPECT_FALSE(c.worker_index_out_of_range.load()) << "budget " << budget;
  }
}

// A wait takes back what no worker has started: with a budget of 1 there is no worker, and tasks
// and loops run on the waiting thread.
TEST(CpuPool, WithoutWorkersTheWaitingThreadRunsTheWork)
{
  BudgetScope scope;
  ThreadBudget::set(1);
  const auto caller = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on(3);
  TaskGroup group;
  for (std::size_t k = 0; k < ran_on.size(); ++k)
    group.run([&, k] { parallelFor(5, [&](std::size_t) { ran_on[k] = std::this_thread::get_id(); }); });
  group.wait();
  for (const auto& id : ran_on) EXPECT_EQ(id, caller);
}

TEST(CpuPool, PoolResultGivesTheValueOrTheFailureAndDropsAnUnstartedJob)
{
  BudgetScope scope;
  const struct
  {
    unsigned budget;
    bool fails;
  } cases[] = {{1, false}, {1, true}, {4, false}, {4, true}};
  for (const auto& c : cases)
  {
    ThreadBudget::set(c.budget);
    PoolResult<std::string> result([fails = c.fails]() -> std::string {
      if (fails) throw std::runtime_error("no value");
      return "value";
    });
    ASSERT_TRUE(result.valid());
    if (c.fails)
    {
      EXPECT_THROW(result.get(), std::runtime_error) << "budget " << c.budget;
    }
    else
    {
      EXPECT_EQ(result.get(), "value") << "budget " << c.budget;
    }
    EXPECT_FALSE(result.valid());
  }
  ThreadBudget::set(1); // no worker: the job cannot start before its owner leaves
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  {
    PoolResult<void> dropped([&ran, held = std::move(held)] { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired()) << "what the dropped job held is freed";
}

// A failure deep in nested work reaches the outer loop as the failure of the lowest index.
TEST(CpuPool, NestedFailureIsTheLowestIndexAtEveryBudget)
{
  BudgetScope scope;
  for (unsigned budget : {1u, 2u, 4u})
  {
    ThreadBudget::set(budget);
    try
    {
      parallelFor(40, [](std::size_t i) {
        parallelFor(10, [i](std::size_t j) {
          if ((i == 7 || i == 30) && j == 3) throw std::runtime_error("outer " + std::to_string(i));
        });
      });
      ADD_FAILURE() << "no failure, budget " << budget;
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "outer 7") << "budget " << budget;
    }
  }
}
