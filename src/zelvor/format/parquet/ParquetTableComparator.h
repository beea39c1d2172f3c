// Keyed comparison of Parquet tables with numeric tolerance, QPX schema checks and key-sorted TSV dumps.
//
// Comparison reads the key columns of both tables, matches rows through a hash join (or by position
// when the keys already line up) and then compares one column pair at a time on contiguous vectors,
// so memory stays near the key columns plus one column of each table.
#pragma once

#include <zelvor/format/parquet/KeyedTableCompareResult.h>
#include <zelvor/format/parquet/KeyedTableCompareSettings.h>

#include <string>

namespace Zelvor
{
  class ParquetTableComparator
  {
  public:
    // Compares the tables at the two paths. File problems throw the reader's exceptions
    // (FileNotFound, FileNotReadable, FileEmpty, ParseError).
    static KeyedTableCompareResult compare(const std::string& first, const std::string& second,
                                           const KeyedTableCompareSettings& settings);

    // Checks one table against the QPX view ("psm", "feature", "pg"): every column of the view with
    // its type, no nulls in non-nullable columns, the file metadata keys and 'file_type', and the
    // view's identity column present, non-null and unique. rows_second stays 0.
    // Throws InvalidValue for an unknown view.
    static KeyedTableCompareResult validate(const std::string& path, const std::string& view,
                                            const KeyedTableCompareSettings& settings);

    // Writes the table as TSV sorted by primary key (settings.primary_key, else derived as in
    // compare(); without a key, in file order): a header of column names, then one line per row.
    // Nulls are empty fields; tabs, line breaks and backslashes in text are escaped (\t, \n, \r, \\);
    // lists and structs are written as JSON. Numbers are written in their shortest exact form.
    // Returns false when the table cannot be converted or the TSV cannot be written (nothing is
    // left under the TSV's name then); errors opening the table throw as in compare().
    static bool dumpToTsv(const std::string& path, const std::string& tsv_path, const KeyedTableCompareSettings& settings);
  };
} // namespace Zelvor
