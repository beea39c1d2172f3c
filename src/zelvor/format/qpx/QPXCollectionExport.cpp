#include <zelvor/format/qpx/QPXCollectionExport.h>

#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/QPXSchema.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <filesystem>
#include <string>

namespace Zelvor
{
  bool QPXCollectionExport::requireExportable(const ConsensusMap& map, const ExperimentalDesign& design)
  {
    return exportProblem(map, design).empty();
  }

  std::string QPXCollectionExport::exportProblem(const ConsensusMap& map, const ExperimentalDesign&)
  {
    if (map.getColumnHeaders().empty()) return "the map has no (file, channel) columns";
    std::string columns;
    std::size_t missing = 0;
    for (const auto& [index, label] : ArrowIOHelpers::qpxIntensityLabels(map))
    {
      if (!label.empty()) continue;
      const auto& header = map.getColumnHeaders().at(index);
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

  std::vector<std::string> QPXCollectionExport::tablePaths(const std::string& directory)
  {
    std::vector<std::string> paths;
    for (const QPXView* view : {&QPXSchema::feature(), &QPXSchema::psm(), &QPXSchema::pg()})
    {
      paths.push_back((std::filesystem::path(directory) / view->file_name).string());
    }
    return paths;
  }

  QPXCollectionExport::Transaction::Transaction(const std::string& directory) : directory_(directory) {}

  QPXCollectionExport::Transaction::~Transaction()
  {
    if (committed_) return;
    for (const auto& path : tablePaths(directory_))
    {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
} // namespace Zelvor
