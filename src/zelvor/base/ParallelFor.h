// The one parallel loop of the core: runs an iteration body for every index of [0, count) on a
// bounded team of worker threads and turns a failure into one exception after the loop.
//
// - Threads: at most `threads` (0: SysInfo::getThreadLimit(), the limit the tools set from
//   -threads), never more than there are iterations; 1 runs the loop on the calling thread.
// - Failures: the exception of the lowest failing index is rethrown once every iteration below
//   it has run, so the same input fails with the same message at any thread count. Iterations
//   above a known failure are skipped, unless finish_after_failure asks for every one to run.
// - The body is `body(index)` or `body(index, slot)`, where `slot` (0 <= slot < threads) names the
//   worker thread, for per-thread buffers sized by parallelForThreads().
// - Workers: the OpenMP team by default. Loops that run beside a busy thread (a parser feeding
//   them batch after batch) take plain threads that end with the loop: OpenMP's idle workers
//   spin between loops and take the cores that thread needs.
#pragma once

#include <zelvor/base/SysInfo.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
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
    OpenMP,     // the OpenMP team (its threads are kept and spin between loops)
    PlainThreads // threads started for the loop and joined at its end
  };

  struct ParallelForOptions
  {
    unsigned threads = 0;   // 0: SysInfo::getThreadLimit()
    std::size_t chunk = 1;  // iterations handed out at once (dynamic schedule)
    ParallelSchedule schedule = ParallelSchedule::Dynamic;
    bool finish_after_failure = false; // run every iteration, also those above a failure
    ParallelWorkers workers = ParallelWorkers::OpenMP; // plain threads hand out one iteration at a time
  };

  // The number of worker threads parallelFor() would use for `count` iterations.
  inline unsigned parallelForThreads(std::size_t count, unsigned threads = 0)
  {
    const unsigned limit = threads == 0 ? SysInfo::getThreadLimit() : threads;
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
    else if (options.workers == ParallelWorkers::PlainThreads)
    {
      std::atomic<std::size_t> next{0};
      const auto work = [&](unsigned slot) {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) run_one(i, slot);
      };
      std::vector<std::thread> team;
      try
      {
        for (unsigned slot = 1; slot < threads; ++slot) team.emplace_back(work, slot);
      }
      catch (const std::system_error&)
      {
        // fewer threads than asked for: the ones started and this one do the work
      }
      work(0);
      for (auto& thread : team) thread.join();
    }
    else
    {
      const auto n = static_cast<std::int64_t>(count);
      const auto chunk = static_cast<int>(std::max<std::size_t>(1, options.chunk));
      if (options.schedule == ParallelSchedule::Static)
      {
#pragma omp parallel for schedule(static) num_threads(static_cast<int>(threads))
        for (std::int64_t i = 0; i < n; ++i)
          run_one(static_cast<std::size_t>(i), static_cast<unsigned>(omp_get_thread_num()));
      }
      else
      {
#pragma omp parallel for schedule(dynamic, chunk) num_threads(static_cast<int>(threads))
        for (std::int64_t i = 0; i < n; ++i)
          run_one(static_cast<std::size_t>(i), static_cast<unsigned>(omp_get_thread_num()));
      }
    }
    if (failure) std::rethrow_exception(failure);
  }
} // namespace Zelvor
