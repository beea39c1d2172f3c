// Streaming Parquet writer: open, write batches, close. The file is written under a temporary
// name in the destination folder and renamed into place by close(); a failure, discard() or
// destruction without close() removes the temporary, so nothing appears under the final name.
#pragma once

#include <zelvor/format/parquet/ParquetSchema.h>
#include <zelvor/format/parquet/ParquetTable.h>
#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Zelvor
{
  class ParquetFileWriter
  {
  public:
    ParquetFileWriter();
    ~ParquetFileWriter();
    ParquetFileWriter(ParquetFileWriter&&) noexcept;
    ParquetFileWriter& operator=(ParquetFileWriter&&) noexcept;
    ParquetFileWriter(const ParquetFileWriter&) = delete;
    ParquetFileWriter& operator=(const ParquetFileWriter&) = delete;

    // Starts a file. Throws UnableToCreateFile when the destination folder cannot take it,
    // InvalidValue for unusable settings, Precondition when a file is already open.
    void open(const std::string& path, const ParquetSchema& schema, const ParquetWriteConfig& config = {});
    // Appends the batch's rows (its columns must match the schema given to open(); its metadata
    // is not used). Batches fill row groups of config.row_group_rows rows.
    // Any failure (IllegalArgument for another schema, ConversionError for inconsistent data,
    // IOException for a write error) discards the file.
    void writeBatch(const ParquetTable& batch);
    // Adds or replaces a key-value metadata entry of the file; possible until close().
    void addMetadata(const std::string& key, const std::string& value);
    // Writes the footer and renames the file into place; throws IOException (after discarding) on failure.
    void close();
    // Abandons the file being written; does nothing when none is open.
    void discard() noexcept;

    bool isOpen() const;
    std::int64_t rowsWritten() const;

    // Writes a whole table in one go; the file's metadata is the config's entries plus the
    // table's (the table's win on equal keys).
    static void writeTable(const std::string& path, const ParquetTable& table, const ParquetWriteConfig& config = {});

  private:
    // Inside a catch: discards the file and rethrows, an Arrow failure as IOException naming `path`.
    [[noreturn]] void discardAndRethrow_(const std::string& path);
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
} // namespace Zelvor
