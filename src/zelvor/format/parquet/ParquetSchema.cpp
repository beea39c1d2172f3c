/*
 * Looks up top-level fields by name with a linear scan that returns the first match, and renders
 * the schema one field per line.
 */
#include <zelvor/format/parquet/ParquetSchema.h>

namespace Zelvor
{
  const ParquetField* ParquetSchema::find(const std::string& name) const
  {
    const long index = indexOf(name);
    return index < 0 ? nullptr : &fields[static_cast<std::size_t>(index)];
  }

  // Returns -1 when no field matches; find() builds on this.
  long ParquetSchema::indexOf(const std::string& name) const
  {
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
      if (fields[i].name == name) return static_cast<long>(i);
    }
    return -1;
  }

  std::string ParquetSchema::toString() const
  {
    std::string text;
    for (const auto& field : fields)
    {
      text += field.toString();
      text += '\n';
    }
    return text;
  }
} // namespace Zelvor
