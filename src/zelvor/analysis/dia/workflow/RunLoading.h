// The runs of a DIA workflow's extraction: the input files grouped into runs, and one run's
// spectra loaded (read into memory, cached or read on demand, as the read mode says).
#pragma once

#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/analysis/dia/workflow/CalibrationStage.h>
#include <zelvor/analysis/dia/workflow/ExtractionSettings.h>
#include <zelvor/base/PoolResult.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/TempDir.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExperimentalSettings;

  // One run's maps as loaded, with the folder of its cache files in read mode "cache".
  struct LoadedRun
  {
    std::unique_ptr<TempDir> cache_dir;
    std::shared_ptr<ExperimentalSettings> settings;
    std::vector<Glimra::SwathMap> maps;
    bool loaded = false; // false: the files could not be used (the reason is logged)
  };

  // The input files grouped into runs. InvalidParameter when per-run outputs of two runs
  // (extraction traces or calibration debug files) would have the same names.
  std::vector<std::vector<std::string>> groupRuns(const ExtractionSettings& settings,
                                                  const CalibrationStageSettings& calibration);

  LoadedRun loadRun(const ExtractionSettings& settings, const std::vector<std::string>& run_files,
                    ProgressLogger::LogType log_type);

  // The first run loaded as a job of the thread pool while the library is prepared (the two do
  // not depend on each other); no job with a thread limit of 1.
  PoolResult<LoadedRun> startFirstRunLoad(const ExtractionSettings& settings, ProgressLogger::LogType log_type);
} // namespace Zelvor
