#include <zelvor/format/qpx/QPXCollectionExport.h>

#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/QPXSchema.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <filesystem>

namespace Zelvor
{
  bool QPXCollectionExport::requireExportable(const ConsensusMap& map, const ExperimentalDesign&)
  {
    if (map.getColumnHeaders().empty()) return false;
    for (const auto& [index, label] : ArrowIOHelpers::qpxIntensityLabels(map))
    {
      if (label.empty()) return false;
    }
    return true;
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
