// Matches the rows of two tables by the values of their key columns.
#pragma once

#include <zelvor/analysis/tablecompare/DifferenceListing.h>
#include <zelvor/format/parquet/ParquetTable.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  // The row pairs to compare: (first[k], second[k]) in the first table's row order; identity when
  // the keys of both tables line up row by row.
  struct RowPairs
  {
    bool identity = false;
    std::size_t rows = 0; // identity: the number of rows
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    std::size_t size() const { return identity ? rows : first.size(); }
    std::size_t firstRow(std::size_t k) const { return identity ? k : first[k]; }
    std::size_t secondRow(std::size_t k) const { return identity ? k : second[k]; }
  };

  class RowMatching
  {
  public:
    // Pairs rows with equal keys (the tables hold the key columns only, in the same order and of
    // the same types). Keys found in one table only and repeated keys go to `listing`.
    // Numbered ids are matched with `threads` threads. Throws NotImplemented for tables of 2^32 rows
    // or more.
    static RowPairs match(const ParquetTable& keys1, const ParquetTable& keys2, DifferenceListing& listing, int threads = 1);

    // "key (name=value, ...)" of one row, for reports.
    static std::string keyText(const ParquetTable& keys, std::size_t row);
  };
} // namespace Zelvor
