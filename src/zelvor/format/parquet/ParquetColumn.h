// One column of a Parquet table, stored in contiguous vectors in the layout of the Arrow format:
// a value vector for scalars, offsets plus characters for strings, offsets plus an element
// column for lists, and one child column per member for structs.
#pragma once

#include <zelvor/format/parquet/ParquetField.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  class ParquetColumn
  {
  public:
    // An empty column of the field's type (with empty element or member columns).
    explicit ParquetColumn(ParquetField field);

    const ParquetField& field() const { return field_; }
    const std::string& name() const { return field_.name; }
    ParquetType type() const { return field_.type; }
    std::size_t size() const;

    // One byte per row, 1 valid and 0 null. It stays empty until the first null is appended;
    // empty means that no row is null.
    const std::vector<std::uint8_t>& validity() const { return validity_; }
    std::vector<std::uint8_t>& validity() { return validity_; }
    bool isNull(std::size_t row) const { return !validity_.empty() && validity_[row] == 0; }
    std::size_t nullCount() const;

    // The values of a scalar column, one per row (0 in null rows). T is std::uint8_t for Bool,
    // std::int32_t, std::int64_t, float or double; a T that does not fit the type throws Precondition.
    template <class T> const std::vector<T>& values() const;
    template <class T> std::vector<T>& values();

    // String and List columns: size() + 1 offsets from 0; row i spans [offsets[i], offsets[i + 1])
    // of chars() or of elements(). A null row spans nothing.
    const std::vector<std::int64_t>& offsets() const;
    std::vector<std::int64_t>& offsets();
    const std::string& chars() const;
    std::string& chars();
    std::string_view stringAt(std::size_t row) const;
    const ParquetColumn& elements() const;
    ParquetColumn& elements();
    std::size_t listSize(std::size_t row) const;

    // Struct columns: one child per member, each holding size() rows.
    std::size_t childCount() const { return children_.size(); }
    const ParquetColumn& child(std::size_t index) const;
    ParquetColumn& child(std::size_t index);
    // Throws ElementNotFound for an unknown member.
    const ParquetColumn& child(const std::string& name) const;
    ParquetColumn& child(const std::string& name);

    // Appending a row. An int32 value also fits an Int64 column and a float a Double column;
    // any other mismatch throws Precondition.
    void append(bool value);
    void append(std::int32_t value);
    void append(std::int64_t value);
    void append(float value);
    void append(double value);
    void append(std::string_view value);
    void append(const std::string& value) { append(std::string_view(value)); }
    void append(const char* value) { append(std::string_view(value)); }
    // A list row from scalar items.
    template <class Range> void appendList(const Range& items);
    // A list row built by hand: append its items to elements(), then call endListRow().
    void endListRow();
    // A struct row: append one value to every child, then call endStructRow().
    void endStructRow();
    // A null row; throws Precondition for a non-nullable column. A null struct row gives each
    // member a null (or, for non-nullable members, a default value).
    void appendNull();

    void reserve(std::size_t rows);
    // Removes all rows; the field stays.
    void clear();

    // Checks lengths, offsets and that nulls appear only in nullable columns;
    // throws ConversionError naming the column.
    void validate() const;

  private:
    void requireType_(ParquetType type, const char* what) const;
    void markValid_();
    void markNull_();
    void appendPlaceholder_();
    void validate_(const std::string& path) const;

    ParquetField field_;
    std::vector<std::uint8_t> validity_;
    std::vector<std::uint8_t> bools_;
    std::vector<std::int32_t> int32s_;
    std::vector<std::int64_t> int64s_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
    std::vector<std::int64_t> offsets_;
    std::string chars_;
    std::vector<ParquetColumn> children_; // list: the element column; struct: the members
  };

  template <class Range> void ParquetColumn::appendList(const Range& items)
  {
    ParquetColumn& target = elements();
    for (const auto& item : items) target.append(item);
    endListRow();
  }
} // namespace Zelvor
