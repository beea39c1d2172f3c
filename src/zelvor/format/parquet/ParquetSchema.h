// The ordered top-level fields of a Parquet table.
#pragma once

#include <zelvor/format/parquet/ParquetField.h>

#include <string>
#include <vector>

namespace Zelvor
{
  // The top-level fields of a table, in column order.
  struct ParquetSchema
  {
    std::vector<ParquetField> fields;

    // The field named `name`, or null.
    const ParquetField* find(const std::string& name) const;
    // Position of the field named `name`, or -1.
    long indexOf(const std::string& name) const;
    std::size_t size() const { return fields.size(); }
    std::string toString() const;

    bool operator==(const ParquetSchema&) const = default;
  };
} // namespace Zelvor
