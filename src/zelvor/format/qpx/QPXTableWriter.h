// Streams the rows of one QPX table into its Parquet file in batches, with the view's metadata.
#pragma once

#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/format/parquet/ParquetTable.h>
#include <zelvor/format/qpx/QPXSchema.h>

#include <cstdint>
#include <string>

namespace Zelvor::Internal
{
  class QPXTableWriter
  {
  public:
    // Opens the file (temporary name until close()).
    QPXTableWriter(const QPXView& view, const std::string& path, const ParquetWriteConfig& config, std::int64_t batch_rows);
    // The batch being filled; call rowDone() after each row.
    ParquetTable& batch() { return batch_; }
    void rowDone();
    std::int64_t rows() const { return rows_; }
    // Flushes and moves the file into place.
    void close();

  private:
    ParquetFileWriter writer_;
    ParquetTable batch_;
    std::int64_t batch_rows_;
    std::int64_t rows_ = 0;
  };
} // namespace Zelvor::Internal
