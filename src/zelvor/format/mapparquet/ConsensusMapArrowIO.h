// A consensus map as a folder of Parquet tables and back, without loss:
//   consensus_features.parquet        one row per consensus feature, its handles as a list column
//   peptide_identifications.parquet   one row per identification; feature_row null for unassigned ones
//   protein_identifications.parquet   one row per identification run, with search parameters
//   map.parquet                       one row: identifier, unique id, experiment type, column headers,
//                                     meta values, processing records
#pragma once

#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <string>

namespace Zelvor
{
  class ConsensusMap;

  class ConsensusMapArrowIO
  {
  public:
    // Writes the map's tables into the directory (created when missing); all tables appear
    // together, or none. False on failure.
    static bool exportToParquet(const ConsensusMap& map, const std::string& directory, const ParquetWriteConfig& config = {});
    // Replaces the map's content with the directory's tables. False on failure (the map is then unchanged).
    static bool importFromParquet(const std::string& directory, ConsensusMap& map);

    static void store(const std::string& directory, const ConsensusMap& map, const ParquetWriteConfig& config = {});
    static void load(const std::string& directory, ConsensusMap& map);
  };
} // namespace Zelvor
