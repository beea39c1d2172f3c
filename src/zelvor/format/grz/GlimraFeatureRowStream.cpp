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

  void GlimraFeatureRowStream::add(GRZFeatureBatch&& rows)
  {
    if (rows.empty()) return;
    rows_ += rows.size();
    pending_rows_ += rows.size();
    pending_.push_back(std::move(rows));
    while (pending_rows_ >= rows_per_transaction_) write_(rows_per_transaction_);
  }

  std::future<void> GlimraFeatureRowStream::finish()
  {
    if (pending_rows_ > 0) write_(pending_rows_);
    return std::move(releasing_);
  }

  void GlimraFeatureRowStream::write_(std::size_t count)
  {
    std::vector<GRZFeatureSlice> slices;
    std::size_t batches_done = 0; // batches written to their end
    std::size_t begin = first_;
    for (std::size_t left = count; left > 0; ++batches_done, begin = 0)
    {
      const GRZFeatureBatch& batch = pending_[batches_done];
      const std::size_t end = std::min(batch.size(), begin + left);
      slices.push_back({&batch.records(), &batch.layout(), begin, end});
      left -= end - begin;
      if (end < batch.size())
      {
        // The batch's rows after the transaction go to the next one.
        first_ = end;
        break;
      }
      first_ = 0;
    }
    writer_.writeFeatureSlices(run_id_, slices);
    pending_rows_ -= count;
    // Written batches are freed on another thread: the writer is the extraction's serial step.
    std::vector<GRZFeatureBatch> written(std::make_move_iterator(pending_.begin()),
                                         std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(batches_done)));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(batches_done));
    if (releasing_.valid()) releasing_.get();
    releasing_ = std::async(std::launch::async, [written = std::move(written)]() mutable { written.clear(); });
  }
} // namespace Zelvor
