// Precursor feature scores of a GRZ file or GRZPQ archive, one row per peak group, ready to be
// written as ".precursor.feature.scores.parquet". Columns, in order:
//   run_id int64, filename string, feature_id int64, precursor_id int64, modified_sequence string,
//   charge int64, precursor_mz double, decoy bool, exp_rt, exp_im, norm_rt, delta_rt, left_width,
//   right_width, ms2_area_intensity, ms2_total_area_intensity, ms2_apex_intensity, ms2_total_mi,
//   ms1_area_intensity, ms1_apex_intensity (double),
//   ms1_var_<score> ... (double, one per FEATURE_MS1 score column, lower case),
//   ms2_var_<score> ... (double, one per FEATURE_MS2 score column, lower case),
//   ms2_score double, ms2_rank int64, ms2_pvalue, ms2_qvalue, ms2_pep (double; SCORE_MS2),
//   ms1_score double, ms1_rank int64, ms1_pvalue, ms1_qvalue, ms1_pep (double; SCORE_MS1).
// Missing values (no MS1 data, not rescored) are nulls. Rows are ordered by run and feature.
#pragma once

#include <zelvor/format/parquet/ParquetTable.h>

namespace Zelvor
{
  struct GlimraFeatureScoreTable
  {
    ParquetTable table;
    std::size_t rowCount() const { return table.rowCount(); }
  };
} // namespace Zelvor
