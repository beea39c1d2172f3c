// The QPX feature table (quantms.feature.parquet) of a consensus map: one row per consensus
// feature and run, with the channel intensities of that run.
#pragma once

#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Zelvor
{
  class ConsensusMap;

  class ConsensusMapArrowExport
  {
  public:
    // Writes the table; fills `psm_feature_rows` with, for every peptide identification of a
    // feature (numbered as the PSM export sees them: features in map order, each feature's
    // identifications in order), the feature_id of the feature's first row. Throws on failure
    // (nothing is left under the path then).
    static void exportToParquet(const ConsensusMap& map, const std::string& path, const ParquetWriteConfig& config,
                                std::map<std::int64_t, std::int64_t>& psm_feature_rows);
    // The same, written in batches of `batch_rows` rows. `progress` is accepted for the callers'
    // progress mode and not used.
    static void exportToParquetStreaming(const ConsensusMap& map, const std::string& path, std::int64_t batch_rows,
                                         const ParquetWriteConfig& config, int progress,
                                         std::unordered_map<std::int64_t, std::int64_t>& psm_feature_rows);
  };
} // namespace Zelvor
