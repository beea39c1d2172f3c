// Outcome of a keyed table comparison or of a QPX schema check (ParquetTableComparator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  struct KeyedTableCompareResult
  {
    bool equal = true;
    // One line of text per difference, without indentation.
    std::vector<std::string> schema_differences;
    std::vector<std::string> key_differences;
    std::vector<std::string> value_differences;
    // Differences counted but not listed because of KeyedTableCompareSettings::max_reported.
    std::uint64_t not_listed = 0;
    std::uint64_t rows_first = 0;
    std::uint64_t rows_second = 0;
    // Row pairs matched by key and compared (rows checked, for a schema check).
    std::uint64_t rows_compared = 0;
    // Largest ratio and absolute difference seen between compared numbers (1 and 0 when all agree exactly).
    double max_ratio = 1.0;
    double max_absdiff = 0.0;
    // The key the rows were matched by (empty: by position).
    std::vector<std::string> primary_key;
  };
} // namespace Zelvor
