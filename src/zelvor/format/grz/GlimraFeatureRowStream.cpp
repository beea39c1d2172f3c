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

  void GlimraFeatureRowStream::add(std::vector<GRZFeatureRecord>&& rows)
  {
    rows_ += rows.size();
    pending_.insert(pending_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    rows.clear();
    while (pending_.size() >= rows_per_transaction_) write_(rows_per_transaction_);
  }

  std::future<void> GlimraFeatureRowStream::finish()
  {
    if (!pending_.empty()) write_(pending_.size());
    return std::move(releasing_);
  }

  void GlimraFeatureRowStream::write_(std::size_t count)
  {
    // The rows after the transaction move to the next one; the transaction's rows stay in place.
    std::vector<GRZFeatureRecord> rest(std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(count)),
                                       std::make_move_iterator(pending_.end()));
    pending_.resize(count);
    writer_.writeFeatures(run_id_, pending_);
    // Written rows are freed on another thread: the writer is the extraction's serial step.
    if (releasing_.valid()) releasing_.get();
    releasing_ = std::async(std::launch::async, [written = std::move(pending_)]() mutable { written.clear(); });
    pending_ = std::move(rest);
  }
} // namespace Zelvor
