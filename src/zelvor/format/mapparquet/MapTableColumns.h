// Columns shared by the Parquet map directories of FeatureMapArrowIO and ConsensusMapArrowIO:
// meta values, identifications, identification runs, processing records and the staging of a
// folder's tables (all files appear together or none does).
#pragma once


#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetTable.h>
#include <zelvor/format/parquet/ParquetWriteConfig.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MetaInfoInterface.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class AtomicOutput;
}

namespace Zelvor::Internal::MapTables
{
  // list<struct<name, type, value, unit, unit_type>>: one entry per meta value; type is
  // "string", "int", "double", "string_list", "int_list", "double_list" or "empty"; lists are JSON.
  ParquetField metaField(const std::string& name = "meta_values");
  void appendMeta(ParquetColumn& column, const MetaInfoInterface& meta);
  void readMeta(const ParquetColumn& column, std::size_t row, MetaInfoInterface& meta);

  // Peptide identifications, one per row, with the row of the feature they belong to (null: unassigned).
  ParquetSchema peptideIdentificationSchema();
  void appendPeptideIdentification(ParquetTable& table, std::int64_t feature_row, const PeptideIdentification& id);
  // Reads every row: the feature row (-1 for unassigned) and the identification.
  std::vector<std::pair<std::int64_t, PeptideIdentification>> readPeptideIdentifications(const ParquetTable& table);
  // Hands each identification of the map folder's table to the identifications of its feature row
  // (`row_identifications(row)`) or, for row -1, to `unassigned`; a row beyond `rows` is corrupt.
  void distributePeptideIdentifications(const std::string& directory, const ParquetTable& table, std::size_t rows,
                                        PeptideIdentificationList& unassigned,
                                        const std::function<PeptideIdentificationList&(std::size_t)>& row_identifications);

  ParquetSchema proteinIdentificationSchema();
  void appendProteinIdentification(ParquetTable& table, const ProteinIdentification& run);
  std::vector<ProteinIdentification> readProteinIdentifications(const ParquetTable& table);

  ParquetField dataProcessingField();
  void appendDataProcessing(ParquetColumn& column, const std::vector<DataProcessing>& records);
  std::vector<DataProcessing> readDataProcessing(const ParquetColumn& column, std::size_t row);

  // Reads a table of a map folder with the schema's columns in the schema's order. Throws the
  // reader's file exceptions, and ParseError naming the file and the column for a missing column,
  // a column of another type or a null where a value is required.
  ParquetTable readMapTable(const std::string& path, const ParquetSchema& expected);

  // Runs the reading of a map folder: file exceptions pass unchanged, any other failure (a value
  // that does not convert, a bad reference) becomes a ParseError naming the folder.
  void readMapFolder(const std::string& directory, const std::function<void()>& read);

  // Writes a map folder: the tables go to a temporary sibling folder, which commit() moves into
  // place. A folder already at the destination is replaced whole when it holds map tables only
  // (or nothing); a folder holding anything else, or a file of that name, is refused with
  // UnableToCreateFile, and no file but our own tables is ever removed. Destruction without
  // commit() removes the temporary folder.
  class MapFolderWriter
  {
  public:
    explicit MapFolderWriter(const std::string& directory);
    ~MapFolderWriter();
    MapFolderWriter(const MapFolderWriter&) = delete;
    MapFolderWriter& operator=(const MapFolderWriter&) = delete;

    // Path to write the named table to (inside the temporary folder).
    std::string stagedPath(const std::string& file_name);
    void commit();

  private:
    std::unique_ptr<AtomicOutput> output_;
  };

  // The four tables of a map folder: the features (file named by the map kind), the peptide and
  // protein identifications, and the one-row map header.
  struct MapFolderTables
  {
    ParquetTable features;
    ParquetTable peptide_identifications;
    ParquetTable protein_identifications;
    ParquetTable header;
  };

  // Writes the four tables into `directory` together (see MapFolderWriter).
  void writeMapFolder(const std::string& directory, const std::string& features_file, const MapFolderTables& tables,
                      const ParquetWriteConfig& config);
  // Reads the four tables, each checked against its layout; the header must hold one row.
  MapFolderTables readMapFolderTables(const std::string& directory, const std::string& features_file,
                                      const ParquetSchema& feature_schema, const ParquetSchema& header_schema);

  std::int64_t toSigned(std::uint64_t value);
  std::uint64_t toUnsigned(std::int64_t value);
} // namespace Zelvor::Internal::MapTables
