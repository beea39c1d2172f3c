/*
 * Streams feature batches of one run to GlimraResultWriter on a background thread, in transactions
 * of rows_per_transaction_ rows. add() keeps batches in pending_ and cuts a transaction whenever
 * enough uncut rows have piled up. cut_() queues a Transaction of row slices that point into
 * pending batches, and blocks while MAX_UNWRITTEN_TRANSACTIONS are queued. writeQueued_() writes
 * the queue in order and advances batches_written_. releaseWritten_() then frees written batches
 * through a pool job. finish() cuts the rest, joins the thread and rethrows a write failure.
 * mutex_ guards queue_, failure_, closing_ and batches_written_.
 */
#include <zelvor/format/grz/GlimraFeatureRowStream.h>

#include <zelvor/format/grz/GlimraResultWriter.h>

#include <algorithm>
#include <iterator>

namespace Zelvor
{
  GlimraFeatureRowStream::GlimraFeatureRowStream(GlimraResultWriter& writer, std::int64_t run_id,
                                                 std::size_t rows_per_transaction)
    : writer_(writer), run_id_(run_id), rows_per_transaction_(std::max<std::size_t>(1, rows_per_transaction))
  {
  }

  GlimraFeatureRowStream::~GlimraFeatureRowStream()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Transactions not yet begun are dropped: the rows point into batches about to go.
      while (queue_.size() > 1) queue_.pop_back();
    }
    stopWriting_();
  }

  void GlimraFeatureRowStream::add(GRZFeatureBatch&& rows)
  {
    if (rows.empty()) return;
    rows_ += rows.size();
    uncut_rows_ += rows.size();
    pending_.push_back(std::move(rows));
    while (uncut_rows_ >= rows_per_transaction_) cut_(rows_per_transaction_);
  }

  PoolResult<void> GlimraFeatureRowStream::finish()
  {
    // The leftover rows become one final transaction, which may be shorter than the others.
    if (uncut_rows_ > 0) cut_(uncut_rows_);
    stopWriting_();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rethrowFailure_();
    }
    releaseWritten_(batches_written_);
    // The caller must wait on the returned job, which frees the last written batches.
    return std::move(releasing_);
  }

  void GlimraFeatureRowStream::cut_(std::size_t count)
  {
    Transaction transaction;
    std::size_t begin = first_;
    // The first slice starts at first_ within the current batch; any later batch is taken from row
    // 0.
    for (std::size_t left = count; left > 0; begin = 0)
    {
      const GRZFeatureBatch& batch = pending_[next_batch_];
      const std::size_t end = std::min(batch.size(), begin + left);
      transaction.slices.push_back({&batch.records(), &batch.layout(), begin, end});
      left -= end - begin;
      if (end < batch.size())
      {
        // The batch's rows after the transaction go to the next one.
        first_ = end;
        break;
      }
      first_ = 0;
      ++next_batch_;
    }
    uncut_rows_ -= count;
    // Counts only the batches this transaction completes, numbered from the start of the stream. A
    // batch split at the end is not counted. Example: released_ 2 and next_batch_ 3 give 5.
    transaction.batches_finished = released_ + next_batch_;

    std::size_t written = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Back-pressure: a producer that runs ahead waits for the writer unless the writer has
      // already failed.
      changed_.wait(lock, [&] { return failure_ || queue_.size() < MAX_UNWRITTEN_TRANSACTIONS; });
      rethrowFailure_();
      queue_.push_back(std::move(transaction));
      written = batches_written_;
    }
    changed_.notify_all();
    // The writer thread starts on the first cut.
    if (!thread_.joinable()) thread_ = std::thread([this] { writeQueued_(); });
    // The release happens outside the lock, using the count read under it.
    releaseWritten_(written);
  }

  void GlimraFeatureRowStream::writeQueued_()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
      changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
      // The thread exits only once the queue is empty, so transactions queued before closing are
      // still written.
      if (queue_.empty()) return;
      // The transaction stays queued while it is written: the caller counts it as unwritten.
      const Transaction& transaction = queue_.front();
      lock.unlock();
      try
      {
        writer_.writeFeatureSlices(run_id_, transaction.slices);
      }
      catch (...)
      {
        lock.lock();
        // The queue is dropped and the producer woken, so a waiting or later cut_() or finish()
        // rethrows this failure.
        failure_ = std::current_exception();
        queue_.clear();
        changed_.notify_all();
        return;
      }
      lock.lock();
      batches_written_ = transaction.batches_finished;
      queue_.pop_front();
      changed_.notify_all();
    }
  }

  void GlimraFeatureRowStream::rethrowFailure_()
  {
    if (failure_) std::rethrow_exception(failure_);
  }

  void GlimraFeatureRowStream::releaseWritten_(std::size_t written)
  {
    if (written <= released_) return;
    // written − released_ is the number of leading pending batches that are now fully written.
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(written - released_);
    // Written batches are freed by a job of the pool: the writer is the extraction's serial step.
    std::vector<GRZFeatureBatch> done(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
    pending_.erase(pending_.begin(), end);
    next_batch_ -= written - released_;
    released_ = written;
    // Waits for the previous release job, so at most one is outstanding.
    if (releasing_.valid()) releasing_.get();
    releasing_ = PoolResult<void>([done = std::move(done)]() mutable { done.clear(); });
  }

  void GlimraFeatureRowStream::stopWriting_()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
} // namespace Zelvor
