// Streams the feature rows of one run into a result writer as they are scored: batches of rows
// (laid out where they were made) are collected and written in transactions of a fixed number
// of rows, so memory holds about one transaction's rows and the file does not depend on how the
// rows arrived (thread count, batch sizes).
#pragma once

#include <zelvor/format/grz/GRZFeatureBatch.h>

#include <cstddef>
#include <cstdint>
#include <future>
#include <utility>
#include <vector>

namespace Zelvor
{
  class GlimraResultWriter;

  class GlimraFeatureRowStream
  {
  public:
    static constexpr std::size_t DEFAULT_ROWS_PER_TRANSACTION = 20000;

    GlimraFeatureRowStream(GlimraResultWriter& writer, std::int64_t run_id,
                           std::size_t rows_per_transaction = DEFAULT_ROWS_PER_TRANSACTION);

    // Takes the rows (in order); writes every full transaction.
    void add(GRZFeatureBatch&& rows);
    void add(std::vector<GRZFeatureRecord>&& rows) { add(GRZFeatureBatch(std::move(rows))); }
    // Writes the rows still held. The rows written last are freed on another thread: the
    // returned future is ready once they are (a caller may let it run beside later work).
    [[nodiscard]] std::future<void> finish();
    // Rows added so far.
    std::size_t rows() const { return rows_; }

  private:
    // Writes the first `count` rows held.
    void write_(std::size_t count);

    GlimraResultWriter& writer_;
    std::int64_t run_id_;
    std::size_t rows_per_transaction_;
    std::vector<GRZFeatureBatch> pending_; // the rows not yet written, from row first_ of the first
    std::size_t first_ = 0;
    std::size_t pending_rows_ = 0;
    std::future<void> releasing_; // rows written, being freed
    std::size_t rows_ = 0;
  };
} // namespace Zelvor
