// A column-oriented table with key-value metadata: what the Parquet writer takes and the reader gives.
#pragma once

#include <zelvor/format/parquet/ParquetColumn.h>
#include <zelvor/format/parquet/ParquetSchema.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ParquetTable
  {
  public:
    ParquetTable() = default;
    // Empty columns for the schema's fields.
    explicit ParquetTable(const ParquetSchema& schema);

    ParquetSchema schema() const;
    std::size_t columnCount() const { return columns_.size(); }
    // The first column's row count (0 without columns); validate() checks that all columns agree.
    std::size_t rowCount() const;

    // Throws IllegalArgument when a column of that name exists.
    void addColumn(ParquetColumn column);
    const std::vector<ParquetColumn>& columns() const { return columns_; }
    const ParquetColumn& column(std::size_t index) const;
    ParquetColumn& column(std::size_t index);
    // Throws ElementNotFound for an unknown name.
    const ParquetColumn& column(const std::string& name) const;
    ParquetColumn& column(const std::string& name);
    const ParquetColumn* findColumn(const std::string& name) const;
    ParquetColumn* findColumn(const std::string& name);

    const std::map<std::string, std::string>& metadata() const { return metadata_; }
    std::map<std::string, std::string>& metadata() { return metadata_; }

    void reserve(std::size_t rows);
    // Removes all rows and keeps columns and metadata, so a batch buffer can be refilled.
    void clearRows();

    // Checks every column and that all hold the same number of rows; throws ConversionError.
    void validate() const;

  private:
    std::vector<ParquetColumn> columns_;
    std::map<std::string, std::string> metadata_;
  };
} // namespace Zelvor
