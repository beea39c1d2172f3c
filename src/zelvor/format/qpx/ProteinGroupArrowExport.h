// The QPX protein-group table (quantms.pg.parquet): one row per protein group and run, from the
// indistinguishable groups of the map's first identification run.
#pragma once

#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <string>

namespace Zelvor
{
  class ConsensusMap;
  class ExperimentalDesign;

  class ProteinGroupArrowExport
  {
  public:
    // A group's intensities in a run are the sums, per channel, of the features whose best hit maps
    // only to proteins of that group; groups without such features in a run get a row without
    // intensities for the runs of the map. Sample accessions come from the design where it names
    // the (file, channel), else from the file and channel label. Channel ratios of a group (its data
    // arrays "fraction_group_level_ratio*") become the additional intensities of the rows of the files of
    // their fraction group: per channel "ratio", "normalized_ratio", "ratio_count", "ratio_targeted_count",
    // "ratio_requantified_count" (those the group holds). Throws on failure.
    static void exportToParquet(const ConsensusMap& map, const ExperimentalDesign& design, const std::string& path,
                                const ParquetWriteConfig& config);
  };
} // namespace Zelvor
