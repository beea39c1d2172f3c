/*
 * Fills a ParquetTable with rows of one QPX view and hands each full batch to a ParquetFileWriter;
 * close() then writes the remainder.
 */
#include <zelvor/format/qpx/QPXTableWriter.h>

#include <zelvor/format/qpx/ArrowIOHelpers.h>

#include <algorithm>

namespace Zelvor::Internal
{
  QPXTableWriter::QPXTableWriter(const QPXView& view, const std::string& path, const ParquetWriteConfig& config, std::int64_t batch_rows)
    : batch_(view.schema), batch_rows_(std::max<std::int64_t>(1, batch_rows))
  {
    ParquetWriteConfig with_metadata = config;
    // The view's metadata entries override any entry of the same key in config.
    for (const auto& [key, value] : ArrowIOHelpers::fileMetadata(view)) with_metadata.key_value_metadata[key] = value;
    writer_.open(path, view.schema, with_metadata);
  }

  void QPXTableWriter::rowDone()
  {
    ++rows_;
    if (static_cast<std::int64_t>(batch_.rowCount()) >= batch_rows_)
    {
      writer_.writeBatch(batch_);
      batch_.clearRows();
    }
  }

  void QPXTableWriter::close()
  {
    if (batch_.rowCount() > 0) writer_.writeBatch(batch_);
    batch_.clearRows();
    writer_.close();
  }
} // namespace Zelvor::Internal
