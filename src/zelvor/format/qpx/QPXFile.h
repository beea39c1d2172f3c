// The QPX PSM table (quantms.psm.parquet): one row per peptide-spectrum match.
#pragma once

#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  class PeptideIdentification;
  class PeptideIdentificationList;
  class ProteinIdentification;

  class QPXFile
  {
  public:
    // Writes one row per identification (its best hit; every hit when `all_hits`). An
    // identification without hits gives no row. The reference file of a row is the identification's
    // base name, else the first spectra file of its identification run. `psm_feature_rows` maps the
    // position of an identification in `peptides` to the feature_id of its feature (see
    // ConsensusMapArrowExport); identifications without an entry get a null feature_id.
    // Throws on failure (nothing is left under the path then).
    static void exportToParquet(const std::vector<ProteinIdentification>& proteins, const PeptideIdentificationList& peptides,
                                const std::string& path, bool all_hits, const ParquetWriteConfig& config,
                                const std::map<std::int64_t, std::int64_t>& psm_feature_rows);
    // The same over pointers, written in batches of `batch_rows` rows; `progress` is not used.
    static void exportToParquetStreaming(const std::vector<ProteinIdentification>& proteins,
                                         const std::vector<const PeptideIdentification*>& peptides, const std::string& path,
                                         bool all_hits, std::int64_t batch_rows, const ParquetWriteConfig& config, int progress,
                                         const std::unordered_map<std::int64_t, std::int64_t>& psm_feature_rows);
  };
} // namespace Zelvor
