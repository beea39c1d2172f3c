// Keyed comparison of Parquet tables with numeric tolerance, QPX schema checks and key-sorted TSV dumps.
//
// Comparison reads the key columns of both tables, matches rows (by position when the keys already
// line up, through a slot per value for numbered ids, else through a hash of the typed keys) and then
// compares one column pair after the other on typed values, each with every thread (row groups read
// and compared in parallel), so memory stays near the key columns plus one column of each table.
#pragma once

#include <zelvor/analysis/tablecompare/KeyedTableCompareResult.h>
#include <zelvor/analysis/tablecompare/KeyedTableCompareSettings.h>

#include <string>

namespace Zelvor
{
  class ParquetTableComparator
  {
  public:
    // Compares the tables at the two paths, with as many threads as OpenMP is set to use. File
    // problems throw the reader's exceptions (FileNotFound, FileNotReadable, FileEmpty, ParseError);
    // a primary-key column of the settings that neither table holds throws InvalidParameter.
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
    // binary values are text with \xHH for bytes that are not printable ASCII; lists and structs are
    // written as JSON. Numbers are written in their shortest exact form.
    // Throws as compare() for the table, InvalidParameter for a key column the table lacks, and
    // UnableToCreateFile when the TSV cannot be written (nothing is left under its name then).
    static void dumpToTsv(const std::string& path, const std::string& tsv_path, const KeyedTableCompareSettings& settings);
  };
} // namespace Zelvor
