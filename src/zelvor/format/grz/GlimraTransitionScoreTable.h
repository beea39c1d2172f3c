// Transition feature scores of a GRZ file or GRZPQ archive, one row per peak group and
// transition, ready to be written as ".transition.feature.scores.parquet". Columns, in order:
//   run_id int64, feature_id int64, precursor_id int64, transition_id int64, decoy bool,
//   detecting bool, identifying bool, quantifying bool, product_mz double, annotation string,
//   area_intensity, total_area_intensity, apex_intensity (double),
//   var_<score> ... (double, one per FEATURE_TRANSITION score column, lower case),
//   score double, rank int64, pvalue, qvalue, pep (double; SCORE_TRANSITION, null when not rescored).
// Rows are ordered by run, feature and transition.
#pragma once

#include <zelvor/format/parquet/ParquetTable.h>

namespace Zelvor
{
  struct GlimraTransitionScoreTable
  {
    ParquetTable table;
    std::size_t rowCount() const { return table.rowCount(); }
  };
} // namespace Zelvor
