// A quantification matrix: one row per precursor, peptide, protein or gene, one column per run.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  enum GlimraMatrixLevel : int
  {
    PRECURSOR_LEVEL = 0,
    PEPTIDE_LEVEL = 1,
    PROTEIN_LEVEL = 2,
    GENE_LEVEL = 3
  };

  struct GlimraQuantMatrix
  {
    GlimraMatrixLevel level = PEPTIDE_LEVEL;
    std::vector<std::string> row_ids;   // sorted
    std::vector<std::string> runs;      // column names, in run order
    std::vector<std::vector<double>> values; // [row][run]; NaN when not quantified

    std::size_t rowCount() const { return row_ids.size(); }
  };
} // namespace Zelvor
