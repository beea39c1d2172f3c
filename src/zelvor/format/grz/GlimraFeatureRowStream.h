// Streams the feature rows of one run into a result writer as they are scored: batches of rows
// (laid out where they were made) are collected and written in transactions of a fixed number
// of rows, so the file does not depend on how the rows arrived (thread count, batch sizes). The
// transactions are written in order by a thread of their own while more rows come in; the
// caller waits only when MAX_UNWRITTEN_TRANSACTIONS are cut and not yet written, so memory holds
// a few transactions' rows. The writer is not used by anything else until finish() returns.
#pragma once

#include <zelvor/base/PoolResult.h>
#include <zelvor/format/grz/GRZFeatureBatch.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Zelvor
{
  class GlimraResultWriter;

  class GlimraFeatureRowStream
  {
  public:
    static constexpr std::size_t DEFAULT_ROWS_PER_TRANSACTION = 10000;
    static constexpr std::size_t MAX_UNWRITTEN_TRANSACTIONS = 3;

    GlimraFeatureRowStream(GlimraResultWriter& writer, std::int64_t run_id,
                           std::size_t rows_per_transaction = DEFAULT_ROWS_PER_TRANSACTION);
    GlimraFeatureRowStream(const GlimraFeatureRowStream&) = delete;
    GlimraFeatureRowStream& operator=(const GlimraFeatureRowStream&) = delete;
    // Stops after the transaction being written (a failure is then dropped: finish() reports it).
    ~GlimraFeatureRowStream();

    // Takes the rows (in order) and cuts every full transaction. A failure of an earlier
    // transaction is thrown here.
    void add(GRZFeatureBatch&& rows);
    void add(std::vector<GRZFeatureRecord>&& rows) { add(GRZFeatureBatch(std::move(rows))); }
    // Writes the rows still held and waits until every row is written. The rows written last
    // are freed by a job of the pool, returned (a caller may let it run beside later work).
    [[nodiscard]] PoolResult<void> finish();
    // Rows added so far.
    std::size_t rows() const { return rows_; }

  private:
    struct Transaction
    {
      std::vector<GRZFeatureSlice> slices;
      std::size_t batches_finished = 0; // batches (counted from the first added) written once it is
    };

    // Cuts a transaction of the first `count` rows not yet cut and queues it.
    void cut_(std::size_t count);
    // The writing thread's loop.
    void writeQueued_();
    // Throws the writing thread's failure, if any (under the lock).
    void rethrowFailure_();
    // Hands the batches written in full to a job of the pool to be freed.
    void releaseWritten_(std::size_t written);
    void stopWriting_();

    GlimraResultWriter& writer_;
    std::int64_t run_id_;
    std::size_t rows_per_transaction_;
    // The batches not yet freed (a deque: queued transactions point into them while more arrive);
    // the first one is batch number `released_` counted from the first added.
    std::deque<GRZFeatureBatch> pending_;
    std::size_t released_ = 0;
    std::size_t next_batch_ = 0; // in pending_: the batch holding the first row not yet cut
    std::size_t first_ = 0;      // its first row not yet cut
    std::size_t uncut_rows_ = 0;
    std::size_t rows_ = 0;
    PoolResult<void> releasing_; // rows written, being freed

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Transaction> queue_; // cut, not yet written (the first one may be being written)
    std::size_t batches_written_ = 0;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
  };
} // namespace Zelvor
