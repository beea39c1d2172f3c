// The one parallel loop of the core: runs an iteration body for every index of [0, count) on the
// process's CpuPool and turns a failure into one exception after the loop.
//
// - Threads: at most `threads` (0: ThreadBudget::threads(), the limit the tools set from
//   -threads), never more than there are iterations; 1 runs the loop on the calling thread. The
//   calling thread takes part; the others are the pool's workers that are free, so loops nested in
//   pool work share the pool's capacity rather than adding threads.
// - Order: iterations are handed out in index order (a block of `chunk` at a time, or equal
//   blocks with the static schedule); which thread runs which never changes a result.
// - Failures: the exception of the lowest failing index is rethrown once every iteration below
//   it has run, so the same input fails with the same message at any thread count. Iterations
//   above a known failure are skipped, unless finish_after_failure asks for every one to run.
// - The body is `body(index)` or `body(index, slot)`, where `slot` (0 <= slot < threads) names the
//   thread within this loop, for per-thread buffers sized by parallelForThreads().
#pragma once

#include <zelvor/base/CpuPool.h>
#include <zelvor/base/ThreadBudget.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Zelvor
{
  enum class ParallelSchedule
  {
    Dynamic, // iterations of uneven cost, handed out one chunk at a time
    Static   // iterations of even cost, split into equal blocks
  };

  enum class ParallelWorkers
  {
    OpenMP,      // kept for existing callers: the pool, like PlainThreads
    PlainThreads // the pool, one iteration handed out at a time
  };

  struct ParallelForOptions
  {
    unsigned threads = 0;   // 0: ThreadBudget::threads()
    std::size_t chunk = 1;  // iterations handed out at once (dynamic schedule)
    ParallelSchedule schedule = ParallelSchedule::Dynamic;
    bool finish_after_failure = false; // run every iteration, also those above a failure
    ParallelWorkers workers = ParallelWorkers::OpenMP; // PlainThreads hands out one iteration at a time
  };

  // The number of worker threads parallelFor() would use for `count` iterations.
  inline unsigned parallelForThreads(std::size_t count, unsigned threads = 0)
  {
    const unsigned limit = threads == 0 ? ThreadBudget::threads() : threads;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(limit, count)));
  }

  template <typename Body>
  void parallelFor(std::size_t count, Body&& body, const ParallelForOptions& options = {})
  {
    if (count == 0) return;
    const unsigned threads = parallelForThreads(count, options.threads);
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> lowest_failed{none};
    std::exception_ptr failure;
    std::mutex failure_mutex;

    auto run_one = [&](std::size_t i, unsigned slot) {
      if (!options.finish_after_failure && i > lowest_failed.load(std::memory_order_relaxed)) return;
      try
      {
        if constexpr (std::is_invocable_v<Body&, std::size_t, unsigned>)
          body(i, slot);
        else
          body(i);
      }
      catch (...)
      {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (i < lowest_failed.load(std::memory_order_relaxed))
        {
          lowest_failed.store(i, std::memory_order_relaxed);
          failure = std::current_exception();
        }
      }
    };

    if (threads == 1)
    {
      for (std::size_t i = 0; i < count; ++i)
      {
        run_one(i, 0);
        if (failure && !options.finish_after_failure) break;
      }
    }
    else
    {
      std::size_t step = std::max<std::size_t>(1, options.chunk);
      if (options.workers == ParallelWorkers::PlainThreads) step = 1;
      else if (options.schedule == ParallelSchedule::Static) step = (count + threads - 1) / threads;
      std::atomic<std::size_t> next{0};
      CpuPool::runTeam(threads, [&](unsigned slot) {
        for (std::size_t from = next.fetch_add(step); from < count; from = next.fetch_add(step))
        {
          const std::size_t to = std::min(count, from + step);
          for (std::size_t i = from; i < to; ++i) run_one(i, slot);
        }
      });
    }
    if (failure) std::rethrow_exception(failure);
  }
} // namespace Zelvor
