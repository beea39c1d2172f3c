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

  struct ParquetWriteConfig
  {
    ParquetCompression compression = ParquetCompression::Zstd;
    // Empty: the codec's default (zstd 3, gzip 6, brotli 11). Ignored by codecs without levels
    // (snappy, lz4); out of the codec's range it makes the writer's open() throw InvalidValue.
    std::optional<int> compression_level;
    // Rows per row group. A row group is the unit the reader streams and the writer buffers
    // (encoded) before flushing, so this bounds memory on both sides; 128 Ki rows keeps that to
    // tens of MB for wide tables while leaving long runs for dictionaries and compression.
    std::int64_t row_group_rows = 131072;
    // Per-column min/max/null-count statistics in the footer.
    bool write_statistics = true;
    // Dictionary encoding of every column (the writer falls back to plain encoding per column
    // chunk when the dictionary grows too large).
    bool dictionary_encoding = true;
    // File-level key-value metadata.
    std::map<std::string, std::string> key_value_metadata;
  };
} // namespace Zelvor
