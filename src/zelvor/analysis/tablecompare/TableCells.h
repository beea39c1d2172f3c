// Cell-level operations of the keyed table comparison: text of a cell (for reports and TSV dumps),
// agreement of two cells within a numeric tolerance, a total order of cells, and key hashing.
#pragma once

#include <zelvor/format/parquet/ParquetColumn.h>
#include <zelvor/format/parquet/ParquetField.h>

#include <cstdint>
#include <string>

namespace Zelvor::TableCells
{
  // A numeric cell (Bool, Int32, Int64, Float, Double) as double; NaN for other types.
  double numberAt(const ParquetColumn& column, std::size_t row);

  // Types compared without nullability and without the name of list elements (writers differ there).
  bool sameType(const ParquetField& a, const ParquetField& b);
  std::string typeText(const ParquetField& field);

  enum class TextStyle
  {
    Report, // strings in single quotes, null as "null"
    Tsv     // strings escaped for TSV (\t, \n, \r, \\), null as an empty field
  };

  // A cell as text; lists and structs as JSON. Numbers in their shortest exact form.
  void appendCell(std::string& out, const ParquetColumn& column, std::size_t row, TextStyle style, bool nested = false);
  std::string cellText(const ParquetColumn& column, std::size_t row, TextStyle style = TextStyle::Report);

  struct Tolerance
  {
    double ratio = 1.0;
    double absdiff = 0.0;
    bool unordered_lists = false;
  };

  // Largest ratio and absolute difference seen between compared numbers.
  struct Observed
  {
    double max_ratio = 1.0;
    double max_absdiff = 0.0;
  };

  // Two numbers agree when equal (NaN with NaN), within `ratio` (same sign) or within `absdiff`.
  bool numbersAgree(double a, double b, const Tolerance& tolerance, Observed& observed);
  bool cellsAgree(const ParquetColumn& a, std::size_t ra, const ParquetColumn& b, std::size_t rb, const Tolerance& tolerance,
                  Observed& observed);

  // Total order of cells of one type: nulls first, numbers numerically (NaN last), text bytewise,
  // lists and structs lexicographically. Returns -1, 0 or 1.
  int compareOrder(const ParquetColumn& a, std::size_t ra, const ParquetColumn& b, std::size_t rb);

  // Hashes: cells that compare equal (compareOrder 0) hash equal.
  std::uint64_t mix(std::uint64_t h, std::uint64_t v);
  std::uint64_t hashCell(const ParquetColumn& column, std::size_t row);
} // namespace Zelvor::TableCells
