// The parts of a map folder every map kind writes and reads alike: the unassigned and the
// per-feature peptide identifications, the identification runs, and the header's identifier,
// unique id, meta values and processing records (its first two and last two columns; a map
// kind's own header columns lie between).
#pragma once

#include <zelvor/format/mapparquet/MapTableColumns.h>

#include <string>
#include <utility>

namespace Zelvor::Internal::MapTables
{
  // Adds the map's identifications and header to its feature rows and writes the folder;
  // `own_columns(header)` appends the kind's own header columns from column 2 on.
  template <class Map, class OwnColumns>
  void storeMapFolder(const std::string& directory, const std::string& features_file, const Map& map,
                      ParquetTable&& features, ParquetTable&& ids, const ParquetSchema& header_schema,
                      OwnColumns&& own_columns, const ParquetWriteConfig& config)
  {
    for (const auto& id : map.getUnassignedPeptideIdentifications()) appendPeptideIdentification(ids, -1, id);
    ParquetTable proteins(proteinIdentificationSchema());
    for (const auto& run : map.getProteinIdentifications()) appendProteinIdentification(proteins, run);
    ParquetTable header(header_schema);
    header.column(0).append(map.getIdentifier());
    header.column(1).append(toSigned(map.getUniqueId()));
    own_columns(header);
    const std::size_t meta = header.columnCount() - 2;
    appendMeta(header.column(meta), map);
    appendDataProcessing(header.column(meta + 1), map.getDataProcessing());
    writeMapFolder(directory, features_file, {std::move(features), std::move(ids), std::move(proteins), std::move(header)},
                   config);
  }

  // Reads the parts above into `result`, whose `feature_count` features (rows of the feature
  // table) `feature_ids(row)` gives the identification list of.
  template <class Map, class FeatureIds>
  void readMapFolderParts(const std::string& directory, const MapFolderTables& tables, std::size_t feature_count,
                          FeatureIds&& feature_ids, Map& result)
  {
    distributePeptideIdentifications(directory, tables.peptide_identifications, feature_count,
                                     result.getUnassignedPeptideIdentifications(), feature_ids);
    result.setProteinIdentifications(readProteinIdentifications(tables.protein_identifications));
    const ParquetTable& header = tables.header;
    result.setIdentifier(std::string(header.column(0).stringAt(0)));
    result.setUniqueId(toUnsigned(header.column(1).values<std::int64_t>()[0]));
    const std::size_t meta = header.columnCount() - 2;
    readMeta(header.column(meta), 0, result);
    result.setDataProcessing(readDataProcessing(header.column(meta + 1), 0));
  }
} // namespace Zelvor::Internal::MapTables
