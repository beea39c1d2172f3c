// Moves tables between an SQLite database and the Parquet files of a GRZPQ archive directory.
// One table per file: the table "FEATURE_MS2" is the file "feature_ms2.parquet" with the same
// column names. SQLite INT/INTEGER columns become int64, REAL double and TEXT/CHAR string; all
// columns are nullable. Table and column names must consist of upper-case letters, digits and
// '_' (starting with a letter); any other name is refused, so no name from a file ever reaches
// SQL unchecked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Zelvor
{
  class SqliteDatabase;

  namespace GRZParquetTables
  {
    // Key-value metadata entry that marks every Parquet file of an archive.
    inline constexpr const char* FORMAT_KEY = "zelvor.grzpq.version";
    inline constexpr const char* FORMAT_VERSION = "1";

    // "FEATURE_MS2" -> "feature_ms2.parquet"; throws IllegalArgument for an invalid name.
    std::string fileName(const std::string& table);
    // "feature_ms2.parquet" -> "FEATURE_MS2"; empty when the name is not a table file.
    std::string tableName(const std::string& file_name);
    // Throws IllegalArgument unless the name is [A-Z][A-Z0-9_]*.
    void checkName(const std::string& name);

    // User tables of the database (SQLite's own tables left out), sorted.
    std::vector<std::string> listTables(SqliteDatabase& db);
    // Tables of the archive directory (from its file names), sorted.
    std::vector<std::string> listArchiveTables(const std::string& directory);

    // Writes the table to `path` (temporary name, renamed when complete).
    void exportTable(SqliteDatabase& db, const std::string& table, const std::string& path);
    // Creates the table from the Parquet file (replacing one of that name) and fills it in one
    // transaction. `ID` becomes the INTEGER PRIMARY KEY of the tables that number their rows.
    void importTable(SqliteDatabase& db, const std::string& path, const std::string& table);

    // Absolute, normalised directory path without a trailing '/'.
    std::filesystem::path directoryPath(const std::string& path);
  } // namespace GRZParquetTables
} // namespace Zelvor
