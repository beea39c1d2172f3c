#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/TaskGroup.h>
#include <zelvor/base/ThreadBudget.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvor;

namespace
{
  // Task k fails when listed; the lower-numbered failures come late, so a group that reported the
  // first failure to arrive would report a higher task.
  void runFailing(TaskGroup& group, std::size_t tasks, const std::vector<std::size_t>& failing, std::atomic<int>& ran)
  {
    for (std::size_t k = 0; k < tasks; ++k)
    {
      const bool fails = std::find(failing.begin(), failing.end(), k) != failing.end();
      group.run([k, fails, tasks, &ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (tasks - k)));
        ++ran;
        if (fails) throw std::runtime_error("task " + std::to_string(k));
      });
    }
  }
} // namespace

TEST(TaskGroup, WaitRethrowsTheLowestNumberedFailureAfterEveryTaskRan)
{
  const struct
  {
    std::vector<std::size_t> failing;
    const char* expected; // nullptr: no failure
  } cases[] = {{{}, nullptr}, {{6}, "task 6"}, {{2, 5, 7}, "task 2"}, {{0, 1}, "task 0"}};
  for (const auto& c : cases)
  {
    TaskGroup group;
    std::atomic<int> ran{0};
    runFailing(group, 8, c.failing, ran);
    EXPECT_EQ(group.size(), 8u);
    if (!c.expected)
    {
      EXPECT_NO_THROW(group.wait());
    }
    else
    {
      try
      {
        group.wait();
        ADD_FAILURE() << "no failure, expected " << c.expected;
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), c.expected);
      }
    }
    EXPECT_EQ(ran.load(), 8) << "every task ran before the failure was rethrown";
  }
}

TEST(TaskGroup, WaitForOneTaskReportsOnlyItsOwnFailure)
{
  TaskGroup group;
  std::atomic<int> ran{0};
  runFailing(group, 4, {2}, ran);
  EXPECT_NO_THROW(group.wait(1));
  EXPECT_THROW(group.wait(2), std::runtime_error);
  EXPECT_NO_THROW(group.wait(3));
  EXPECT_THROW(group.wait(4), std::exception) << "a task never started";
  EXPECT_THROW(group.wait(), std::runtime_error);
}

// A group left without waiting (its owner is failing) joins its tasks; their failures go with it.
TEST(TaskGroup, LeftUnwaitedJoinsItsTasks)
{
  std::atomic<int> ran{0};
  try
  {
    TaskGroup group;
    runFailing(group, 3, {0, 1, 2}, ran);
    throw std::logic_error("the owner's own failure");
  }
  catch (const std::logic_error& e)
  {
    EXPECT_STREQ(e.what(), "the owner's own failure");
  }
  EXPECT_EQ(ran.load(), 3);
}

// Tasks that run loops of their own give the same results at any budget, and their loops use it.
TEST(TaskGroup, ResultsDoNotDependOnTheBudget)
{
  const unsigned before = ThreadBudget::threads();
  std::vector<std::vector<double>> results;
  for (unsigned budget : {1u, 4u})
  {
    ThreadBudget::set(budget);
    std::vector<double> sums(5, 0.0);
    std::vector<unsigned> loop_threads(5, 0);
    TaskGroup group;
    for (std::size_t t = 0; t < sums.size(); ++t)
    {
      group.run([&, t] {
        std::vector<double> terms(10000);
        parallelFor(terms.size(), [&](std::size_t i) { terms[i] = 1.0 / static_cast<double>((i + 1) * (t + 1)); });
        sums[t] = std::accumulate(terms.begin(), terms.end(), 0.0);
        loop_threads[t] = parallelForThreads(terms.size());
      });
    }
    group.wait();
    for (unsigned threads : loop_threads) EXPECT_EQ(threads, budget);
    results.push_back(sums);
  }
  ThreadBudget::set(before);
  EXPECT_EQ(results[0], results[1]);
}
