#include <zelvor/analysis/dia/export/GlimraTableWriter.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>

#include <cmath>
#include <cstdio>

namespace Zelvor::GlimraTableWriter
{
  namespace
  {
    void writeCell(std::ostream& out, const ParquetColumn& column, std::size_t row)
    {
      if (column.isNull(row))
      {
        out << "NA";
        return;
      }
      switch (column.type())
      {
        case ParquetType::Int64: out << column.values<std::int64_t>()[row]; break;
        case ParquetType::Int32: out << column.values<std::int32_t>()[row]; break;
        case ParquetType::Double:
        {
          const double value = column.values<double>()[row];
          if (!std::isfinite(value))
          {
            out << "NA";
            break;
          }
          char buffer[32];
          std::snprintf(buffer, sizeof buffer, "%.10g", value);
          out << buffer;
          break;
        }
        case ParquetType::String: out << column.stringAt(row); break;
        default:
          throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Column '" + column.name() + "' has a type TSV output does not take.");
      }
    }
  } // namespace

  void write(const std::string& path, const ParquetTable& table, int format)
  {
    table.validate();
    if (format == 1)
    {
      ParquetFileWriter::writeTable(path, table);
      return;
    }
    AtomicFileWriter file(path);
    std::ostream& out = file.stream();
    for (std::size_t c = 0; c < table.columnCount(); ++c) out << (c ? "\t" : "") << table.column(c).name();
    out << '\n';
    const std::size_t rows = table.rowCount();
    for (std::size_t r = 0; r < rows; ++r)
    {
      for (std::size_t c = 0; c < table.columnCount(); ++c)
      {
        if (c) out << '\t';
        writeCell(out, table.column(c), r);
      }
      out << '\n';
    }
    file.commit();
  }
} // namespace Zelvor::GlimraTableWriter
