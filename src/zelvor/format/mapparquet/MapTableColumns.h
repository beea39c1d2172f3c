// Columns shared by the Parquet map directories of FeatureMapArrowIO and ConsensusMapArrowIO:
// meta values, identifications, identification runs, processing records and the staging of a
// directory's tables (all files appear together or none does).
#pragma once

#include <exception>

#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetTable.h>
#include <zelvor/format/parquet/ParquetWriteConfig.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/MetaInfoInterface.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

  ParquetSchema proteinIdentificationSchema();
  void appendProteinIdentification(ParquetTable& table, const ProteinIdentification& run);
  std::vector<ProteinIdentification> readProteinIdentifications(const ParquetTable& table);

  ParquetField dataProcessingField();
  void appendDataProcessing(ParquetColumn& column, const std::vector<DataProcessing>& records);
  std::vector<DataProcessing> readDataProcessing(const ParquetColumn& column, std::size_t row);

  // Writes tables into a directory: every table goes to a staging folder inside it first and is
  // moved into place by commit(); destruction without commit() removes the staging folder.
  class DirectoryStaging
  {
  public:
    // Creates the directory when missing; throws UnableToCreateFile when it cannot.
    explicit DirectoryStaging(const std::string& directory);
    ~DirectoryStaging();
    DirectoryStaging(const DirectoryStaging&) = delete;
    DirectoryStaging& operator=(const DirectoryStaging&) = delete;

    // Path to write the named file to (inside the staging folder).
    std::string stagedPath(const std::string& file_name);
    // Moves every staged file into the directory (replacing files of the same names).
    void commit();

  private:
    std::string directory_;
    std::string staging_;
    std::vector<std::string> files_;
    bool committed_ = false;
  };

  std::int64_t toSigned(std::uint64_t value);
  std::uint64_t toUnsigned(std::int64_t value);
  // Runs `action`; false instead of an exception, for the callers that take a success flag.
  template <typename Action>
  bool succeeds(Action&& action)
  {
    try
    {
      action();
      return true;
    }
    catch (const std::exception&)
    {
      return false;
    }
  }
} // namespace Zelvor::Internal::MapTables
