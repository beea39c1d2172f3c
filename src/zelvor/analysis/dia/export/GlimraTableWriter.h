// Writes a result table (flat columns of integers, doubles and texts) as TSV or Parquet. TSV:
// a header line, tab-separated values, "NA" for nulls and non-finite numbers, doubles with ten
// significant digits.
#pragma once

#include <zelvor/format/parquet/ParquetTable.h>

#include <string>

namespace Zelvor
{
  namespace GlimraTableWriter
  {
    // format 0 TSV, 1 Parquet; written under a temporary name and renamed on success.
    void write(const std::string& path, const ParquetTable& table, int format);
  } // namespace GlimraTableWriter
} // namespace Zelvor
