// Tables shared by the Parquet tests, and a value-by-value column comparison.
#pragma once

#include <zelvor/format/parquet/ParquetTable.h>

#include <gtest/gtest.h>

#include <string>

namespace ZelvorTest
{
  // Four rows covering every column type, nulls at every level, nesting both ways
  // (struct with a list member, list of structs) and table metadata. Mirrored by
  // tests/python/check_parquet_roundtrip.py.
  Zelvor::ParquetTable roundTripTable();

  // Expects equal fields, row counts, nulls and values in non-null rows (recursively).
  void expectSameColumn(const Zelvor::ParquetColumn& actual, const Zelvor::ParquetColumn& expected,
                        const std::string& path = "");
  void expectSameTable(const Zelvor::ParquetTable& actual, const Zelvor::ParquetTable& expected);
} // namespace ZelvorTest
