/*
 * Turns exported result rows into a column-oriented table and writes it in the configured format.
 * A fixed, ordered list of column descriptors pairs each output name and type with a function that
 * appends one row's value. toTable walks the descriptors in the outer loop and the rows in the
 * inner loop, so each column is filled completely before the next one is added. write passes the
 * finished table, with config.format, to GlimraTableWriter.
 */
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>

#include <zelvor/analysis/dia/export/GlimraTableWriter.h>

#include <cmath>
#include <functional>

namespace Zelvor
{
  namespace
  {
    // One output column: its name and Parquet type, and the function that appends one row's value
    // to it. Every descriptor in columns() appends exactly one value or one null per row, so all
    // columns end up the same length.
    struct Column
    {
      const char* name;
      ParquetType type;
      std::function<void(ParquetColumn&, const ResultTableExportRow&)> append;
    };

    // NaN and infinite values are stored as nulls rather than numbers, so a Parquet reader sees
    // them as missing and the TSV output shows NA.
    void appendNumber(ParquetColumn& column, double value)
    {
      if (std::isfinite(value)) column.append(value);
      else column.appendNull();
    }

    // An absent value and a present but non-finite one both end up as null.
    void appendOptional(ParquetColumn& column, const std::optional<double>& value)
    {
      if (value) appendNumber(column, *value);
      else column.appendNull();
    }

    const std::vector<Column>& columns()
    {
      using R = ResultTableExportRow;
      using C = ParquetColumn;
      // Built once, on the first call, and the order of the entries is the column order of the
      // table. Charge, transitions_used and the decoy flag (as 0 or 1) are cast to std::int64_t to
      // match their Int64 type.
      static const std::vector<Column> list = {
        {"run_id", ParquetType::Int64, [](C& c, const R& r) { c.append(r.run_id); }},
        {"run", ParquetType::String, [](C& c, const R& r) { c.append(r.run_name); }},
        {"feature_id", ParquetType::Int64, [](C& c, const R& r) { c.append(r.feature_id); }},
        {"precursor_id", ParquetType::Int64, [](C& c, const R& r) { c.append(r.precursor_id); }},
        {"precursor", ParquetType::String, [](C& c, const R& r) { c.append(r.precursor_label); }},
        {"modified_sequence", ParquetType::String, [](C& c, const R& r) { c.append(r.modified_sequence); }},
        {"sequence", ParquetType::String, [](C& c, const R& r) { c.append(r.unmodified_sequence); }},
        {"charge", ParquetType::Int64, [](C& c, const R& r) { c.append(static_cast<std::int64_t>(r.charge)); }},
        {"precursor_mz", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.precursor_mz); }},
        {"proteins", ParquetType::String, [](C& c, const R& r) { c.append(r.protein_accessions); }},
        {"genes", ParquetType::String, [](C& c, const R& r) { c.append(r.gene_names); }},
        {"decoy", ParquetType::Int64, [](C& c, const R& r) { c.append(static_cast<std::int64_t>(r.decoy ? 1 : 0)); }},
        {"rt", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.rt); }},
        {"left_width", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.left_width); }},
        {"right_width", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.right_width); }},
        {"ms2_area_intensity", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.ms2_area_intensity); }},
        {"transition_intensity", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.transition_intensity); }},
        {"transitions_used", ParquetType::Int64,
         [](C& c, const R& r) { c.append(static_cast<std::int64_t>(r.transitions_used)); }},
        {"quantity", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.quantity()); }},
        {"score", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.score); }},
        {"qvalue", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.qvalue); }},
        {"pep", ParquetType::Double, [](C& c, const R& r) { appendNumber(c, r.pep); }},
        {"peptide_qvalue", ParquetType::Double, [](C& c, const R& r) { appendOptional(c, r.peptide_qvalue); }},
        {"protein_qvalue", ParquetType::Double, [](C& c, const R& r) { appendOptional(c, r.protein_qvalue); }},
        {"gene_qvalue", ParquetType::Double, [](C& c, const R& r) { appendOptional(c, r.gene_qvalue); }},
        {"ipf_peptidoform", ParquetType::String, [](C& c, const R& r) { c.append(r.ipf_peptidoform); }},
        {"ipf_pep", ParquetType::Double, [](C& c, const R& r) { appendOptional(c, r.ipf_pep); }},
      };
      return list;
    }
  } // namespace

  ParquetTable GlimraResultsExporter::toTable(const std::vector<ResultTableExportRow>& rows)
  {
    ParquetTable table;
    for (const auto& column : columns())
    {
      // Reserving rows.size() entries fits the one value each row appends. With no rows every
      // column is still added, empty, so all the names remain in the table.
      ParquetColumn values(ParquetField::scalar(column.name, column.type));
      values.reserve(rows.size());
      for (const auto& row : rows) column.append(values, row);
      table.addColumn(std::move(values));
    }
    return table;
  }

  void GlimraResultsExporter::write(const std::string& path, const std::vector<ResultTableExportRow>& rows,
                                    const GlimraResultsExportConfig& config)
  {
    GlimraTableWriter::write(path, toTable(rows), config.format);
  }
} // namespace Zelvor
