// A job of the process's CpuPool that several owners wait for, in place of a std::shared_future:
// wait() keeps the pool's rule (a job no worker has taken runs on the waiting thread) and
// rethrows the job's failure at every call; ready() tells without waiting whether it has run.
// Copies share the job. The last copy to go drops the job if it has not started, else waits.
#pragma once

#include <zelvor/base/PoolResult.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace Zelvor
{
  class SharedPoolResult
  {
  public:
    SharedPoolResult() = default;

    // Queues `work` (returning nothing) on the pool.
    template <typename Work>
    explicit SharedPoolResult(Work work) : state_(std::make_shared<State>())
    {
      state_->job = PoolResult<void>([work = std::move(work), finished = state_->finished]() mutable {
        struct Mark
        {
          std::atomic<bool>& finished;
          ~Mark() { finished.store(true); }
        } mark{*finished};
        work();
      });
    }

    // Whether a job is held.
    [[nodiscard]] bool valid() const { return state_ != nullptr; }

    // Whether the job has run (or failed); never waits.
    [[nodiscard]] bool ready() const { return state_ && state_->finished->load(); }

    // Returns once the job has run; rethrows its failure.
    void wait() const
    {
      State& state = *state_;
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.job.valid())
      {
        try
        {
          state.job.get();
        }
        catch (...)
        {
          state.failure = std::current_exception();
        }
      }
      if (state.failure) std::rethrow_exception(state.failure);
    }

  private:
    struct State
    {
      std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
      std::mutex mutex;
      std::exception_ptr failure;
      PoolResult<void> job; // last: dropped or waited for before the rest goes
    };

    std::shared_ptr<State> state_;
  };
} // namespace Zelvor
