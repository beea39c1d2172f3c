// The stages after rescoring on a GRZPQ working archive: inference and the exports, with the
// archive committed after them (or, after a failure, to keep what inference stored).
#pragma once

#include <zelvor/analysis/dia/workflow/ExportStage.h>
#include <zelvor/analysis/dia/workflow/InferenceStage.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ProgressLogger.h>

#include <optional>
#include <string>

namespace Zelvor
{
  struct ArchiveStageOptions
  {
    std::string working_file;     // the archive
    std::string prepared_library; // its library (PQP)
    Param library_params;         // the library reader's settings
    std::optional<InferenceStageOptions> inference; // none without inference tasks
    ExportStageOptions exports;
    std::string out_dir;          // made when some export is written
    // A run-owned working directory is removed after success: the archive is not repacked then.
    bool run_owned = false;
  };

  namespace ArchiveStages
  {
    void run(const ArchiveStageOptions& options, ProgressLogger::LogType log_type);
  } // namespace ArchiveStages
} // namespace Zelvor
