// Work that one producer thread hands on item by item, made ready on all cores while the producer
// goes on: items are gathered into batches; a batch is prepared on parallelFor and then delivered
// item by item in push order, as one job of the CpuPool, while the producer fills the next batch.
// At most one batch is in flight, so deliveries never overlap and memory holds about two batches; a
// batch no worker has taken when the next is launched is run by the producer. With a thread limit
// of 1 the producer prepares and delivers each batch itself.
//
// A failure of `prepare` or `deliver` ends the batch (items after the lowest failing one are not
// delivered) and is rethrown to the producer by the next push() or by finish().
#pragma once

#include <zelvor/base/CpuPool.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ThreadBudget.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace Zelvor
{
  template <typename Item>
  class OrderedBatchPipeline
  {
  public:
    using Step = std::function<void(Item&)>;

    // A batch is launched once it holds `batch_items` items or `batch_bytes` bytes (as told by
    // push()). Batches are prepared on the thread budget as it is at construction.
    OrderedBatchPipeline(Step prepare, Step deliver, std::size_t batch_items, std::size_t batch_bytes)
      : prepare_(std::move(prepare)), deliver_(std::move(deliver)), batch_items_(batch_items),
        batch_bytes_(batch_bytes), threads_(ThreadBudget::threads())
    {
    }
    OrderedBatchPipeline(const OrderedBatchPipeline&) = delete;
    OrderedBatchPipeline& operator=(const OrderedBatchPipeline&) = delete;
    // Waits for the batch in flight; its failure is dropped (finish() reports it).
    ~OrderedBatchPipeline()
    {
      if (in_flight_) CpuPool::wait(in_flight_);
    }

    void push(Item&& item, std::size_t bytes)
    {
      filling_.push_back(std::move(item));
      filling_bytes_ += bytes;
      if (filling_.size() >= batch_items_ || filling_bytes_ >= batch_bytes_) launch_();
    }

    // Every item pushed so far is delivered when this returns; rethrows the first failure.
    void finish()
    {
      if (!filling_.empty()) launch_();
      wait_();
    }

  private:
    void wait_()
    {
      if (!in_flight_) return;
      const std::exception_ptr failure = CpuPool::wait(in_flight_);
      in_flight_.reset();
      if (failure) std::rethrow_exception(failure);
    }

    void launch_()
    {
      wait_();
      if (threads_ == 1)
      {
        // One thread allowed: the producer does the work itself, batch by batch.
        std::vector<Item> batch = std::move(filling_);
        filling_.clear(); // moved from
        filling_bytes_ = 0;
        for (auto& item : batch) prepare_(item);
        for (auto& item : batch) deliver_(item);
        return;
      }
      in_flight_ = CpuPool::submit([this, batch = std::move(filling_)]() mutable {
        ParallelForOptions options;
        options.threads = threads_;
        parallelFor(batch.size(), [&](std::size_t i) { prepare_(batch[i]); }, options);
        for (auto& item : batch) deliver_(item);
      });
      filling_.clear(); // moved from
      filling_bytes_ = 0;
    }

    Step prepare_;
    Step deliver_;
    std::size_t batch_items_;
    std::size_t batch_bytes_;
    unsigned threads_;
    std::vector<Item> filling_;
    std::size_t filling_bytes_ = 0;
    CpuPool::JobHandle in_flight_;
  };
} // namespace Zelvor
