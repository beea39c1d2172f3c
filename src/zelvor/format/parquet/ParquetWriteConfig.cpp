/*
 * Maps ParquetCompression values to lowercase codec names and back. Parsing lowercases its input
 * and compares it with the same names the enum prints, so both directions share one spelling
 * table.
 */
#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <cctype>

namespace Zelvor
{
  const char* parquetCompressionName(ParquetCompression compression)
  {
    switch (compression)
    {
      case ParquetCompression::None: return "none";
      case ParquetCompression::Snappy: return "snappy";
      case ParquetCompression::Gzip: return "gzip";
      case ParquetCompression::Brotli: return "brotli";
      case ParquetCompression::Zstd: return "zstd";
      case ParquetCompression::Lz4: return "lz4";
    }
    // Reached only for a value outside the named enumerators, such as one cast from an integer.
    return "unknown";
  }

  ParquetCompression parquetCompressionFromName(const std::string& name)
  {
    std::string lower(name);
    // Passing unsigned char keeps negative char values away from std::tolower, where they are
    // undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "uncompressed" is the one extra alias; for example "ZSTD" lowercases to "zstd" and matches
    // Zstd.
    if (lower == "uncompressed") return ParquetCompression::None;
    for (auto candidate : {ParquetCompression::None, ParquetCompression::Snappy, ParquetCompression::Gzip,
                           ParquetCompression::Brotli, ParquetCompression::Zstd, ParquetCompression::Lz4})
    {
      if (lower == parquetCompressionName(candidate)) return candidate;
    }
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "unknown Parquet compression (known: none, snappy, gzip, brotli, zstd, lz4)", name);
  }
} // namespace Zelvor
