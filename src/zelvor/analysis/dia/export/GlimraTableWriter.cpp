/*
 * Writes a validated table either through ParquetFileWriter or as tab-separated text. For TSV the
 * header line goes first. Parallel workers then turn the rows into text in chunks of
 * ROWS_PER_CHUNK, one block of chunks at a time. Each block's texts are appended in chunk order,
 * so the file keeps the table's row order, and writeCell formats each single value.
 */
#include <zelvor/analysis/dia/export/GlimraTableWriter.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace Zelvor::GlimraTableWriter
{
  namespace
  {
    // Rows formatted at once by one worker; blocks of them are written in order.
    constexpr std::size_t ROWS_PER_CHUNK = 2048;

    void writeCell(std::string& out, const ParquetColumn& column, std::size_t row)
    {
      if (column.isNull(row))
      {
        out += "NA";
        return;
      }
      switch (column.type())
      {
        case ParquetType::Int64: out += std::to_string(column.values<std::int64_t>()[row]); break;
        case ParquetType::Int32: out += std::to_string(column.values<std::int32_t>()[row]); break;
        case ParquetType::Double:
        {
          const double value = column.values<double>()[row];
          if (!std::isfinite(value))
          {
            out += "NA";
            break;
          }
          char buffer[32];
          // Ten significant digits: 1234.567891234 becomes 1234.567891, and 0.000000000001 becomes
          // 1e-12.
          std::snprintf(buffer, sizeof buffer, "%.10g", value);
          out += buffer;
          break;
        }
        // Texts are appended without quoting.
        case ParquetType::String: out += column.stringAt(row); break;
        default:
          throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Column '" + column.name() + "' has a type TSV output does not take.");
      }
    }
  } // namespace

  void write(const std::string& path, const ParquetTable& table, GlimraTableFormat format)
  {
    table.validate();
    if (format == GlimraTableFormat::PARQUET)
    {
      ParquetFileWriter::writeTable(path, table);
      return;
    }
    AtomicFileWriter file(path);
    std::ostream& out = file.stream();
    for (std::size_t c = 0; c < table.columnCount(); ++c) out << (c ? "\t" : "") << table.column(c).name();
    out << '\n';
    // Rows are formatted on all cores, a block of chunks at a time, and written in order.
    const std::size_t rows = table.rowCount();
    // Ceiling division: 5000 rows give 3 chunks of 2048, 2048 and 904 rows. No rows give no
    // chunks, so only the header is written.
    const std::size_t chunks = (rows + ROWS_PER_CHUNK - 1) / ROWS_PER_CHUNK;
    // Four chunks per worker thread: with 8 threads a block holds 32 chunks (65536 rows), and only
    // that much text is held at once.
    const std::size_t chunks_per_block = 4 * static_cast<std::size_t>(parallelForThreads(chunks));
    std::vector<std::string> text(chunks_per_block);
    for (std::size_t first = 0; first < chunks; first += chunks_per_block)
    {
      const std::size_t count = std::min(chunks_per_block, chunks - first);
      parallelFor(count, [&](std::size_t k) {
        // Each task writes only its own slot k, so the workers share no output string.
        std::string& chunk_text = text[k];
        chunk_text.clear();
        const std::size_t begin = (first + k) * ROWS_PER_CHUNK;
        for (std::size_t r = begin; r < std::min(rows, begin + ROWS_PER_CHUNK); ++r)
        {
          for (std::size_t c = 0; c < table.columnCount(); ++c)
          {
            if (c) chunk_text += '\t';
            writeCell(chunk_text, table.column(c), r);
          }
          chunk_text += '\n';
        }
      });
      // Appended in k order once the whole block is formatted, which keeps the rows in table
      // order.
      for (std::size_t k = 0; k < count; ++k) out << text[k];
    }
    file.commit();
  }
} // namespace Zelvor::GlimraTableWriter
