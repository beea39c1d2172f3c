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
  namespace Internal::MapTables
  {
    struct MapFolderTables;
  }
  class ConsensusMap;

  class ConsensusMapArrowIO
  {
  public:
    // Writes the map's tables as the folder `directory`: the folder appears (or replaces a folder
    // of map tables) complete, or not at all. Throws UnableToCreateFile.
    static void store(const std::string& directory, const ConsensusMap& map, const ParquetWriteConfig& config = {});
    // Replaces the map's content with the folder's tables (unchanged on failure). Throws
    // FileNotFound, FileNotReadable, FileEmpty, or ParseError naming the file and what is wrong.
    static void load(const std::string& directory, ConsensusMap& map);

  private:
    static void loadTables(const std::string& directory, const Internal::MapTables::MapFolderTables& tables,
                           ConsensusMap& map);
  };
} // namespace Zelvor
