#include <zelvor/base/OrderedBatchPipeline.h>
#include <zelvor/base/ThreadBudget.h>

#include <gtest/gtest.h>


#include <stdexcept>
#include <string>
#include <vector>

using namespace Zelvor;

// Items prepared on worker threads reach the consumer in push order with their prepared values;
// a failure reaches the producer, and nothing after the failing item is delivered.
TEST(OrderedBatchPipeline, DeliversInPushOrderAndReportsTheFirstFailure)
{
  const int before_limit = static_cast<int>(ThreadBudget::threads());
  for (int threads : {1, 4})
  {
    ThreadBudget::set(static_cast<unsigned>(threads));
    for (const long fail_at : {-1L, 777L})
    {
      std::vector<long> delivered;
      std::string failure;
      try
      {
        OrderedBatchPipeline<long> pipeline(
          [fail_at](long& x) {
            if (x == fail_at) throw std::runtime_error("item " + std::to_string(x));
            x = x * x;
          },
          [&delivered](long& x) { delivered.push_back(x); }, 64, 1 << 20);
        for (long i = 0; i < 2000; ++i) pipeline.push(long(i), sizeof(long));
        pipeline.finish();
      }
      catch (const std::runtime_error& e)
      {
        failure = e.what();
      }
      SCOPED_TRACE("threads " + std::to_string(threads) + ", failing item " + std::to_string(fail_at));
      const std::size_t expected = fail_at < 0 ? 2000 : 768; // whole batches of 64 before the failing one
      ASSERT_EQ(delivered.size(), expected);
      for (std::size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i], long(i * i)) << i;
      EXPECT_EQ(failure, fail_at < 0 ? "" : "item 777");
    }
  }
  ThreadBudget::set(static_cast<unsigned>(before_limit));
}
