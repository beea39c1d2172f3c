// Compares the values of one column pair over matched row pairs, with numeric tolerance.
#pragma once

#include <zelvor/analysis/tablecompare/RowMatching.h>
#include <zelvor/analysis/tablecompare/TableCells.h>
#include <zelvor/format/parquet/ParquetColumn.h>
#include <zelvor/format/parquet/ParquetTable.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  // Differences found in one column pair, listed up to the limit and counted beyond it.
  struct ColumnOutcome
  {
    std::vector<std::string> lines;
    std::uint64_t count = 0;
    TableCells::Observed observed;
  };

  // The pairs [begin, end) whose first-table rows lie in a chunk of the first table that starts at
  // row `offset`.
  struct PairRange
  {
    std::size_t begin = 0, end = 0;
    std::size_t offset = 0;
  };

  // A column of the second table held as its row groups: rows [p * part_rows, (p + 1) * part_rows)
  // are rows of parts[p] (every part but the last holds part_rows rows).
  struct ColumnParts
  {
    std::vector<const ParquetColumn*> parts;
    std::size_t part_rows = 0;
    // One whole column.
    static ColumnParts whole(const ParquetColumn& column) { return {{&column}, std::max<std::size_t>(column.size(), 1)}; }
  };

  struct ColumnComparison
  {
    const RowPairs& pairs;
    // The key columns of the first table, naming rows in reports (unused when matched by position).
    const ParquetTable& keys;
    bool by_position = false;
    TableCells::Tolerance tolerance;
    std::int64_t limit = 0; // lines listed per column; 0: all

    // Compares the pairs of `range`: `a` holds the first table's rows from range.offset on, `b` all
    // rows of the second table's column.
    void run(const ParquetColumn& a, const ColumnParts& b, const PairRange& range, ColumnOutcome& outcome) const;
  };
} // namespace Zelvor
