/*
 * Holds a table as an ordered vector of ParquetColumn objects with unique names. The schema is not
 * stored but rebuilt from the columns' fields on each call. Access by index or name throws on a
 * miss, while findColumn returns null; the non-const overloads reuse the const ones through
 * const_cast. The row count is taken from the first column, and only validate() checks that all
 * columns agree.
 */
#include <zelvor/format/parquet/ParquetTable.h>

#include <zelvor/base/Exception.h>

#include <utility>

namespace Zelvor
{
  // Each field becomes an empty column through addColumn, so a duplicate name throws here.
  ParquetTable::ParquetTable(const ParquetSchema& schema)
  {
    columns_.reserve(schema.fields.size());
    for (const auto& field : schema.fields) addColumn(ParquetColumn(field));
  }

  ParquetSchema ParquetTable::schema() const
  {
    ParquetSchema schema;
    schema.fields.reserve(columns_.size());
    for (const auto& column : columns_) schema.fields.push_back(column.field());
    return schema;
  }

  // Zero for a table without columns; otherwise the first column's size, even when other columns
  // differ.
  std::size_t ParquetTable::rowCount() const { return columns_.empty() ? 0 : columns_.front().size(); }

  void ParquetTable::addColumn(ParquetColumn column)
  {
    // A linear search on every call, so adding n columns costs about n²/2 name comparisons.
    if (findColumn(column.name()) != nullptr)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "the table already has a column '" + column.name() + "'");
    }
    columns_.push_back(std::move(column));
  }

  const ParquetColumn& ParquetTable::column(std::size_t index) const
  {
    if (index >= columns_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "column " + std::to_string(index) + " of a table with " +
                                    std::to_string(columns_.size()) + " columns");
    }
    return columns_[index];
  }

  // The const_cast is valid because *this is non-const in this overload.
  ParquetColumn& ParquetTable::column(std::size_t index) { return const_cast<ParquetColumn&>(std::as_const(*this).column(index)); }

  const ParquetColumn& ParquetTable::column(const std::string& name) const
  {
    const ParquetColumn* found = findColumn(name);
    if (found == nullptr) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    return *found;
  }

  ParquetColumn& ParquetTable::column(const std::string& name) { return const_cast<ParquetColumn&>(std::as_const(*this).column(name)); }

  const ParquetColumn* ParquetTable::findColumn(const std::string& name) const
  {
    for (const auto& column : columns_)
    {
      if (column.name() == name) return &column;
    }
    return nullptr;
  }

  ParquetColumn* ParquetTable::findColumn(const std::string& name)
  {
    return const_cast<ParquetColumn*>(std::as_const(*this).findColumn(name));
  }

  void ParquetTable::reserve(std::size_t rows)
  {
    for (auto& column : columns_) column.reserve(rows);
  }

  void ParquetTable::clearRows()
  {
    for (auto& column : columns_) column.clear();
  }

  // Each column whose size differs from the first column's is reported against it;
  // columns_.front() is only reached when the loop runs, so it is never called on an empty table.
  // After the size check, each column runs its own validate().
  void ParquetTable::validate() const
  {
    const std::size_t rows = rowCount();
    for (const auto& column : columns_)
    {
      if (column.size() != rows)
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "column '" + column.name() + "' holds " + std::to_string(column.size()) +
                                           " rows, column '" + columns_.front().name() + "' " + std::to_string(rows));
      }
      column.validate();
    }
  }
} // namespace Zelvor
