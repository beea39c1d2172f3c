// Quantification matrices from the exported peak groups: precursor quantities summed to
// peptides, and the top-N peptides (by mean quantity) summed to proteins and genes.
#pragma once

#include <zelvor/analysis/dia/export/GlimraQuantMatrix.h>
#include <zelvor/analysis/dia/export/GlimraTableWriter.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <string>
#include <vector>

namespace Zelvor
{
  enum class GlimraMatrixNormalization
  {
    None,
    Median,      // every run scaled to the median of all values
    MedianMedian // every run scaled to the median of the run medians
  };

  struct GlimraMatrixExportConfig
  {
    ResultTableExportFilterConfig filter;
    GlimraMatrixLevel level = PEPTIDE_LEVEL;
    GlimraMatrixNormalization normalization = GlimraMatrixNormalization::None;
    int top_n = 3;         // 0 at precursor level: every precursor
    bool consistent_top = true;
    GlimraTableFormat format = GlimraTableFormat::TSV;
  };

  class GlimraMatrixExporter
  {
  public:
    // Peptide: the top-N precursors of the peptide; protein, gene: the top-N peptides (a
    // peptide's quantity is the sum of its precursors). With consistent top, the same members
    // (by mean quantity over the runs) are summed in every run, else each run takes its own
    // top N. Normalisation: "median" scales every run to the median of all values, "medianmedian"
    // to the median of the run medians. Proteins and genes take the ';'-joined groups of the rows.
    static GlimraQuantMatrix buildMatrix(const std::vector<ResultTableExportRow>& rows,
                                         const GlimraMatrixExportConfig& config);
    // One row per entity: its identifier (column named by the level), then one column per run.
    // TSV or Parquet (config.format), through a temporary name.
    static void writeMatrix(const std::string& path, const GlimraQuantMatrix& matrix,
                            const GlimraMatrixExportConfig& config);
  };
} // namespace Zelvor
