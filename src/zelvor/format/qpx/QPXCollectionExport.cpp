/*
 * Checks whether a consensus map can be written as QPX and writes its feature, PSM and
 * protein-group tables into one directory. exportCollection opens a Transaction, then writes the
 * feature table first, because that export fills the link map the PSM export reads for feature_id,
 * and the protein-group table last. Only after all three succeed is the transaction committed.
 * Otherwise its destructor removes the paths from tablePaths.
 */
#include <zelvor/format/qpx/QPXCollectionExport.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/ConsensusMapArrowExport.h>
#include <zelvor/format/qpx/ProteinGroupArrowExport.h>
#include <zelvor/format/qpx/QPXFile.h>
#include <zelvor/format/qpx/QPXSchema.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>

namespace Zelvor
{
  std::string QPXCollectionExport::exportProblem(const ConsensusMap& map, const ExperimentalDesign&)
  {
    // A map without column headers cannot be written at all.
    if (map.getColumnHeaders().empty()) return "the map has no (file, channel) columns";
    std::string columns;
    std::size_t missing = 0;
    for (const auto& [index, label] : ArrowIOHelpers::qpxIntensityLabels(map))
    {
      if (!label.empty()) continue;
      const auto& header = map.getColumnHeaders().at(index);
      // Only the first five unlabeled columns are described; the rest are counted, as in "and 3
      // more".
      if (++missing <= 5)
      {
        columns += (columns.empty() ? "" : ", ") + std::string("column ") + std::to_string(index) + " (file '" +
                   std::filesystem::path(header.filename).filename().string() + "', label '" + header.label + "')";
      }
    }
    if (missing == 0) return {};
    if (missing > 5) columns += " and " + std::to_string(missing - 5) + " more";
    return std::to_string(missing) + " column(s) have no QPX intensity label: " + columns + " (experiment type '" + map.getExperimentType() +
           "'; QPX names two- and three-plex SILAC, dimethyl, isobaric and label-free channels)";
  }

  namespace
  {
    constexpr std::int64_t BATCH_ROWS = 1000000;

    // Runs one table's export; its failure names the table and keeps the cause.
    void writeTable(const std::string& path, const std::string& failure, const std::function<void()>& write)
    {
      try
      {
        write();
      }
      catch (const std::exception& e)
      {
        // Any std::exception from a table becomes UnableToCreateFile with the table's path, the
        // failure text and the original message.
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, failure + ": " + e.what());
      }
    }
  } // namespace

  void QPXCollectionExport::exportCollection(const ConsensusMap& map, const ExperimentalDesign& design, const std::string& directory)
  {
    // Created before any table is written, so a throw from any of the three exports leaves the
    // destructor removing all three paths.
    Transaction transaction(directory);
    const ParquetWriteConfig config;
    const std::string feature_path = directory + "/quantms.feature.parquet";
    const std::string psm_path = directory + "/quantms.psm.parquet";
    const std::string pg_path = directory + "/quantms.pg.parquet";
    // Filled by the feature export and read by the PSM export.
    std::unordered_map<std::int64_t, std::int64_t> links;
    writeTable(feature_path, "Failed to write features Parquet file",
               [&] { ConsensusMapArrowExport::exportToParquetStreaming(map, feature_path, BATCH_ROWS, config, 0, links); });
    // Built in the same order the feature export numbers identifications, so index i in psms is
    // the key i in links. Unassigned identifications come last and get no link.
    std::vector<const PeptideIdentification*> psms;
    for (const auto& feature : map)
      for (const auto& id : feature.getPeptideIdentifications()) psms.push_back(&id);
    for (const auto& id : map.getUnassignedPeptideIdentifications()) psms.push_back(&id);
    writeTable(psm_path, "Failed to write PSM Parquet file", [&] {
      // all_hits is false, so only each identification's first hit is written.
      QPXFile::exportToParquetStreaming(map.getProteinIdentifications(), psms, psm_path, false, BATCH_ROWS, config, 0, links);
    });
    writeTable(pg_path, "Failed to write protein groups Parquet file",
               [&] { ProteinGroupArrowExport::exportToParquet(map, design, pg_path, config); });
    // Reached only if all three writes returned.
    transaction.commit();
  }

  std::vector<std::string> QPXCollectionExport::tablePaths(const std::string& directory)
  {
    std::vector<std::string> paths;
    for (const QPXView* view : {&QPXSchema::feature(), &QPXSchema::psm(), &QPXSchema::pg()})
    {
      // Paths are built from each view's file name, and these are the paths the transaction's
      // destructor removes.
      paths.push_back((std::filesystem::path(directory) / view->file_name).string());
    }
    return paths;
  }

  QPXCollectionExport::Transaction::Transaction(const std::string& directory) : directory_(directory) {}

  QPXCollectionExport::Transaction::~Transaction()
  {
    // Uncommitted or not, the destructor never throws: removal errors, such as a file that was
    // never created, go into the error code and are ignored.
    if (committed_) return;
    for (const auto& path : tablePaths(directory_))
    {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
} // namespace Zelvor
