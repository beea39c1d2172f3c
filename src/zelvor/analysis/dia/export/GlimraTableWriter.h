// Writes a result table (flat columns of integers, doubles and texts) as TSV or Parquet. TSV:
// a header line, tab-separated values, "NA" for nulls and non-finite numbers, doubles with ten
// significant digits.
#pragma once

#include <zelvor/format/parquet/ParquetTable.h>

#include <string>

namespace Zelvor
{
  enum class GlimraTableFormat
  {
    TSV,
    PARQUET
  };

  namespace GlimraTableWriter
  {
    // Written under a temporary name and renamed on success.
    void write(const std::string& path, const ParquetTable& table, GlimraTableFormat format);
  } // namespace GlimraTableWriter
} // namespace Zelvor
