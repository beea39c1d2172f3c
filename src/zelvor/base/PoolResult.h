// The result of one job on the process's CpuPool, in place of a thread of its own: get() returns
// the value (or rethrows the failure) once the job has run, running it on the calling thread when
// no worker has taken it yet. An owner that leaves without get() drops the job if it has not
// started (with what it holds) and otherwise waits for it.
#pragma once

#include <zelvor/base/CpuPool.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Zelvor
{
  template <typename T>
  class PoolResult
  {
  public:
    PoolResult() = default;

    // Queues `make` (returning T) on the pool.
    template <typename Make>
    explicit PoolResult(Make make) : value_(std::make_shared<Slot>())
    {
      job_ = CpuPool::submit([value = value_, make = std::move(make)]() mutable {
        if constexpr (std::is_void_v<T>)
          make();
        else
          value->emplace(make());
      });
    }

    PoolResult(PoolResult&& other) noexcept = default;
    PoolResult& operator=(PoolResult&& other) noexcept
    {
      if (this != &other)
      {
        leave_();
        job_ = std::move(other.job_);
        value_ = std::move(other.value_);
      }
      return *this;
    }
    PoolResult(const PoolResult&) = delete;
    PoolResult& operator=(const PoolResult&) = delete;

    // Drops the job or waits for it; its failure is dropped (get() reports it).
    ~PoolResult() { leave_(); }

    // Whether a job is held (get() not yet called).
    [[nodiscard]] bool valid() const { return job_ != nullptr; }

    // Waits for the job and returns its value or rethrows its failure; after it, valid() is false.
    T get()
    {
      const std::exception_ptr failure = CpuPool::wait(job_);
      job_.reset();
      std::shared_ptr<Slot> value = std::move(value_);
      if (failure) std::rethrow_exception(failure);
      if constexpr (!std::is_void_v<T>) return std::move(**value);
    }

  private:
    using Slot = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;

    void leave_()
    {
      if (job_ && !CpuPool::takeBack(job_)) CpuPool::wait(job_);
    }

    CpuPool::JobHandle job_;
    std::shared_ptr<Slot> value_;
  };
} // namespace Zelvor
