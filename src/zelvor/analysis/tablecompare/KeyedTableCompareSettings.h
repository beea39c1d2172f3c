// Settings of a keyed comparison of two Parquet tables (ParquetTableComparator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  struct KeyedTableCompareSettings
  {
    // Columns whose values match rows of the two tables. Empty: the key of the QPX view named by
    // the first table's 'file_type' metadata; without one, rows are matched by position.
    std::vector<std::string> primary_key;
    // Columns left out of the value comparison (their schema is still compared).
    std::vector<std::string> ignore_columns;
    // Two numbers agree when max(|a|, |b|) / min(|a|, |b|) <= ratio (same sign, both non-zero)
    // or |a - b| <= absdiff; one rule suffices. Equal values (NaN included) always agree.
    double ratio = 1.0;
    double absdiff = 0.0;
    // Compares schemas only: no rows are matched and no values compared.
    bool schema_only = false;
    // List cells compare as multisets instead of sequences.
    bool unordered_lists = false;
    // Differences listed per kind (schema, key, value); 0 lists all. The rest are only counted.
    std::int64_t max_reported = 25;
    // Also compares the QPX identity columns (feature_id, psm_id, pg_id and references to them).
    bool with_ids = false;
  };
} // namespace Zelvor
