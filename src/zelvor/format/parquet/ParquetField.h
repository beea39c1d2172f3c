// A column's name, type and nullability; list and struct types nest further fields.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  // The column types the Parquet tables model. Bool columns store one byte per value.
  enum class ParquetType
  {
    Bool,
    Int32,
    Int64,
    Float,
    Double,
    String,
    List,  // one child: the element field
    Struct // one child per member
  };

  // Lower-case type name ("bool", "int32", ..., "list", "struct").
  const char* parquetTypeName(ParquetType type);

  struct ParquetField
  {
    std::string name;
    ParquetType type = ParquetType::Int64;
    bool nullable = true;
    std::vector<ParquetField> children;

    static ParquetField scalar(std::string name, ParquetType type, bool nullable = true);
    // A list whose items are described by `element` (its name is conventionally "element").
    static ParquetField list(std::string name, ParquetField element, bool nullable = true);
    // A list of scalars, e.g. list("charges", ParquetType::Int64).
    static ParquetField list(std::string name, ParquetType element_type, bool nullable = true,
                             bool element_nullable = true);
    static ParquetField structure(std::string name, std::vector<ParquetField> members, bool nullable = true);

    bool isNested() const { return type == ParquetType::List || type == ParquetType::Struct; }
    // The element field of a list.
    const ParquetField& element() const;
    // Type text such as "list<struct<mz: double, charge: int32>>"; non-nullable parts end in " not null".
    std::string typeString() const;
    // "name: type".
    std::string toString() const;

    bool operator==(const ParquetField&) const = default;
  };
} // namespace Zelvor
