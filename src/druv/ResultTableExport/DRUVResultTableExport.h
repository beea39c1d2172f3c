// Tool class of ResultTableExport: options, configurations and the export run.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>
#include <zelvor_cli/GlimraResultHelpers.h>

#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>
#include <zelvor/format/grz/GlimraParquetExportConfig.h>

#include <string>
#include <vector>

namespace Zelvor
{
  // Keeps no state of its own. main_ reads every setting from the parameters, and getTasks_ throws
  // when no export is enabled.
  class DRUVResultTableExport : public DRUVBase
  {
  public:
    DRUVResultTableExport();
    ~DRUVResultTableExport() override;


  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

    std::vector<ExportTask> getTasks_() const;
  };
} // namespace Zelvor
