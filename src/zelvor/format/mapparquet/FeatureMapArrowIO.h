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
  namespace Internal::MapTables
  {
    struct MapFolderTables;
  }
  class FeatureMap;

  class FeatureMapArrowIO
  {
  public:
    // Writes the map's tables as the folder `directory`: the folder appears (or replaces a folder
    // of map tables) complete, or not at all. Throws UnableToCreateFile.
    static void store(const std::string& directory, const FeatureMap& map, const ParquetWriteConfig& config = {});
    // Replaces the map's content with the folder's tables (unchanged on failure). Throws
    // FileNotFound, FileNotReadable, FileEmpty, or ParseError naming the file and what is wrong.
    static void load(const std::string& directory, FeatureMap& map);

  private:
    static void loadTables(const std::string& directory, const Internal::MapTables::MapFolderTables& tables,
                           FeatureMap& map);
  };
} // namespace Zelvor
