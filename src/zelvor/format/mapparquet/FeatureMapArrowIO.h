// A feature map as a folder of Parquet tables and back, without loss:
//   features.parquet                  one row per feature (subordinates follow their parent, with parent_row)
//   peptide_identifications.parquet   one row per identification; feature_row null for unassigned ones
//   protein_identifications.parquet   one row per identification run, with search parameters
//   map.parquet                       one row: identifier, unique id, meta values, processing records
// Meta values are lists of (name, type, value, unit, unit_type); unique ids are stored as int64 bits.
#pragma once

#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <string>

namespace Zelvor
{
  class FeatureMap;

  class FeatureMapArrowIO
  {
  public:
    // Writes the map's tables into the directory (created when missing); all tables appear
    // together, or none. False on failure.
    static bool exportToParquet(const FeatureMap& map, const std::string& directory, const ParquetWriteConfig& config = {});
    // Replaces the map's content with the directory's tables. False on failure (the map is then unchanged).
    static bool importFromParquet(const std::string& directory, FeatureMap& map);

    // The same, failing with the core library's exceptions.
    static void store(const std::string& directory, const FeatureMap& map, const ParquetWriteConfig& config = {});
    static void load(const std::string& directory, FeatureMap& map);
  };
} // namespace Zelvor
