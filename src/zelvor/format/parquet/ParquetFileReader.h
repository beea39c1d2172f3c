// Parquet reader: schema, key-value metadata and row counts on open; data as whole tables,
// row group by row group (memory bounded by one row group) or single columns.
#pragma once

#include <zelvor/format/parquet/ParquetColumn.h>
#include <zelvor/format/parquet/ParquetSchema.h>
#include <zelvor/format/parquet/ParquetTable.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class ParquetFileReader
  {
  public:
    // A top-level column whose type the tables do not model (timestamps, decimals, maps, ...).
    struct UnsupportedColumn
    {
      std::string name;
      std::string type; // the file's type, as Arrow names it
    };

    ParquetFileReader();
    explicit ParquetFileReader(const std::string& path);
    ~ParquetFileReader();
    ParquetFileReader(ParquetFileReader&&) noexcept;
    ParquetFileReader& operator=(ParquetFileReader&&) noexcept;
    ParquetFileReader(const ParquetFileReader&) = delete;
    ParquetFileReader& operator=(const ParquetFileReader&) = delete;

    // Throws FileNotFound, FileNotReadable (e.g. a folder), FileEmpty, or ParseError for a file
    // that is not Parquet.
    void open(const std::string& path);
    bool isOpen() const;
    const std::string& path() const;

    // The columns of modelled types, in file order. Small integer types are widened (int8, int16,
    // uint8, uint16 to Int32; uint32 to Int64), dictionary-encoded columns are decoded, and large
    // or view strings and large lists read as String and List.
    const ParquetSchema& schema() const;
    const std::vector<UnsupportedColumn>& unsupportedColumns() const;
    // Every top-level column name in file order, whatever its type.
    const std::vector<std::string>& columnNames() const;
    // The file's key-value metadata (without the "ARROW:schema" entry Arrow writers add).
    const std::map<std::string, std::string>& metadata() const;
    std::int64_t rowCount() const;
    int rowGroupCount() const;
    std::int64_t rowGroupRowCount(int row_group) const;

    // Reads the named columns (all when `columns` is empty) in the given order, with the file's
    // metadata. Throws ElementNotFound for an unknown name and ConversionError, naming column and
    // type, for an unsupported column (with an empty selection: whenever the file has one).
    ParquetTable readTable(const std::vector<std::string>& columns = {});
    // The same for one row group; throws OutOfRange for a bad index.
    ParquetTable readRowGroup(int row_group, const std::vector<std::string>& columns = {});
    ParquetColumn readColumn(const std::string& name);
    // Any top-level column as a nullable String column, each value as Arrow prints it. Bytes of
    // binary values that are not printable ASCII are written as \xHH (a backslash as \\).
    ParquetColumn readColumnAsText(const std::string& name);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
} // namespace Zelvor
