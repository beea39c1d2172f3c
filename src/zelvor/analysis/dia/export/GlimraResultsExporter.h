// The user-facing results table: one row per exported peak group.
#pragma once

#include <zelvor/analysis/dia/export/GlimraTableWriter.h>
#include <zelvor/format/grz/GRZRecords.h>
#include <zelvor/format/parquet/ParquetTable.h>

#include <string>
#include <vector>

namespace Zelvor
{
  struct GlimraResultsExportConfig
  {
    ResultTableExportFilterConfig filter;
    GlimraTableFormat format = GlimraTableFormat::TSV;
  };

  class GlimraResultsExporter
  {
  public:
    // The rows as a table: run, feature, precursor and peptide annotation, proteins and genes
    // (';'-joined), retention time and peak width, MS2 area, summed transition area and the
    // quantity used by the matrices, score, q-value, PEP and the global q-values of the levels.
    static ParquetTable toTable(const std::vector<ResultTableExportRow>& rows);
    // Writes the rows as TSV (format 0) or Parquet (format 1), through a temporary name.
    static void write(const std::string& path, const std::vector<ResultTableExportRow>& rows,
                      const GlimraResultsExportConfig& config);
  };
} // namespace Zelvor
