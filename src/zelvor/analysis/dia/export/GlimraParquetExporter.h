// Writes the feature-score tables of a GRZ file or GRZPQ archive as Parquet files
// (".precursor.feature.scores.parquet", ".transition.feature.scores.parquet"); the columns are
// listed in GlimraFeatureScoreTable.h and GlimraTransitionScoreTable.h.
#pragma once

#include <zelvor/format/grz/GlimraFeatureScoreTable.h>
#include <zelvor/format/grz/GlimraParquetExportConfig.h>
#include <zelvor/format/grz/GlimraTransitionScoreTable.h>

#include <string>

namespace Zelvor
{
  class GlimraParquetExporter
  {
  public:
    // Each file is written under a temporary name and renamed when complete.
    static void writeFeatureScores(const std::string& path, const GlimraFeatureScoreTable& table);
    static void writeTransitionScores(const std::string& path, const GlimraTransitionScoreTable& table);
  };
} // namespace Zelvor
