// Settings for writing Parquet files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Zelvor
{
  enum class ParquetCompression
  {
    None = 0,
    Snappy = 1,
    Gzip = 2,
    Brotli = 3,
    Zstd = 4,
    Lz4 = 5
  };

  // "none", "snappy", "gzip", "brotli", "zstd", "lz4".
  const char* parquetCompressionName(ParquetCompression compression);
  // The inverse of parquetCompressionName (case-insensitive, "uncompressed" also means none);
  // throws InvalidValue for an unknown name.
  ParquetCompression parquetCompressionFromName(const std::string& name);

  // Default-constructed, the fields hold in order: Zstd (4), level 3, 128 MiB, true, 1 Mi rows,
  // false, no metadata, 1 thread, false.
  struct ParquetWriteConfig
  {
    ParquetCompression compression = ParquetCompression::Zstd;
    // Empty: the codec's default (zstd 3, gzip 6, brotli 11). Ignored by codecs without levels
    // (snappy, lz4); out of the codec's range it makes the writer's open() throw InvalidValue.
    std::optional<int> compression_level = 3;
    // Upper bound on the decoded size of one row group. The writer buffers a row group (encoded)
    // before flushing it and the reader streams whole row groups, so this and row_group_rows
    // bound memory on both sides; a row group closes at whichever limit comes first.
    std::int64_t row_group_bytes = 134217728;
    // Per-column min/max/null-count statistics in the footer (predicate push-down in query engines).
    bool write_statistics = true;
    // Upper bound on the rows of one row group (Arrow's own default).
    std::int64_t row_group_rows = 1048576;
    // True writes every column with plain encoding. False (the default) dictionary-encodes each
    // column chunk, falling back to plain encoding when its dictionary grows too large.
    bool plain_encoding = false;
    // File-level key-value metadata.
    std::map<std::string, std::string> key_value_metadata;
    // Columns encoded in parallel on Arrow's thread pool when above 1.
    int threads = 1;
    // Stores the Arrow schema in the footer ("ARROW:schema"). Off: readers then see plain strings
    // and lists rather than the 64-bit-offset variants the writer uses internally.
    bool store_arrow_schema = false;
  };
} // namespace Zelvor
