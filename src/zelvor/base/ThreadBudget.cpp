/*
 * Keeps one process-wide thread count in an atomic, where 0 means not set and threads() falls back
 * to OpenMP's maximum. set() turns 0 into 1 and resizes the CpuPool to the same count.
 */
#include <zelvor/base/ThreadBudget.h>

#include <zelvor/base/CpuPool.h>

#include <omp.h>

#include <algorithm>
#include <atomic>

namespace Zelvor
{
  namespace
  {
    std::atomic<unsigned> budget{0}; // 0: not set

    unsigned defaultBudget()
    {
      // Computed once, on the first call that needs it and on that call's thread; later calls
      // reuse the value.
      static const unsigned processors = static_cast<unsigned>(std::max(1, omp_get_max_threads()));
      return processors;
    }
  } // namespace

  void ThreadBudget::set(unsigned threads)
  {
    budget.store(std::max(1u, threads), std::memory_order_relaxed);
    CpuPool::setCapacity(std::max(1u, threads));
  }

  unsigned ThreadBudget::threads()
  {
    const unsigned value = budget.load(std::memory_order_relaxed);
    return value == 0 ? defaultBudget() : value;
  }
} // namespace Zelvor
