// The extraction stage of a DIA workflow: each run loaded, calibrated by the calibration stage,
// extracted and scored into the working file (GRZ or GRZPQ), with the per-run trace outputs; the
// runs' spectra and the library released beside the stages that follow.
#pragma once

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/IonMobilityRunPolicy.h>
#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/workflow/CalibrationStage.h>
#include <zelvor/analysis/dia/workflow/ExtractionSettings.h>
#include <zelvor/analysis/dia/workflow/PreparedLibraryWrite.h>
#include <zelvor/analysis/dia/workflow/RunLoading.h>
#include <zelvor/base/PoolResult.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/LightTargetedExperiment.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  class GlimraResultWriter;

  class ExtractionStage : public ProgressLogger
  {
  public:
    // What the stage made: the feature rows, or the run whose files could not be used.
    struct Outcome
    {
      std::size_t rows = 0;
      std::optional<std::size_t> unusable_run; // 0-based
    };

    // `processing` is recorded in mzML chromatogram files.
    explicit ExtractionStage(DataProcessing processing);
    // Waits for the releases still running.
    ~ExtractionStage();

    // Extracts every run into the working file and commits it; `calibration` calibrates each run
    // before its extraction. `first_run` from startFirstRunLoad (or empty). `unwritten`: the
    // prepared library in memory, being written as `library_write` tells (the working file is
    // made with it); else the library is read from its file and the working file made here.
    // NoResult when no run gives a feature row.
    Outcome run(const ExtractionSettings& settings, const ExtractionTargets& targets, CalibrationStage& calibration,
                PoolResult<LoadedRun> first_run,
                std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten,
                const PreparedLibraryWrite& library_write);

  private:
    // Trace files one run writes besides the working file.
    struct TraceFiles
    {
      std::string chromatograms, mobilograms;
    };
    // What one run's extraction works on; the library is shared by the runs and never changed.
    struct RunState
    {
      explicit RunState(const Glimra::LightTargetedExperiment& shared) : library(shared) {}

      const Glimra::LightTargetedExperiment& library;
      std::string first_file;
      std::shared_ptr<ExperimentalSettings> settings;
      std::vector<Glimra::SwathMap> maps;
      bool chromatogram_only = false;
      IonMobilityRunPolicy::RunChoice im;
      ChromExtractParams ms2, ms1, irt;
      Param scoring;
      RunCalibration calibration;
      std::int64_t run_id = 0;
    };
    // One run's place among the runs.
    struct RunPlace
    {
      const std::vector<std::string>& files;
      std::size_t index = 0, count = 0;
    };

    TraceFiles traceFiles_(const ExtractionSettings& settings, const RunPlace& place,
                           const ExtractionTargets& targets) const;
    std::size_t extractRunOnce_(const ExtractionSettings& settings, RunState& run, const TraceFiles& traces,
                                const ChromExtractParams& ms2, GlimraResultWriter& writer, bool retry);
    std::size_t extractRunWithRetry_(const ExtractionSettings& settings, RunState& run, const TraceFiles& traces,
                                     GlimraResultWriter& writer);
    // The feature rows of one run; nullopt when its files cannot be loaded.
    std::optional<std::size_t> extractRun_(const ExtractionSettings& settings, RunState& run, const RunPlace& place,
                                           CalibrationStage& calibration, GlimraResultWriter& writer,
                                           const ExtractionTargets& targets, PoolResult<LoadedRun>* preloaded);
    // The run's spectra released as a job of the pool beside what follows (here with one thread).
    void releaseRun_(std::vector<Glimra::SwathMap> maps, std::unique_ptr<TempDir> cache_dir);

    DataProcessing processing_;
    // The extraction's library, released beside the stages after it.
    PoolResult<void> library_release_;
    // Releases of the runs' spectra (and cached files) and written rows beside the stages that follow.
    std::vector<PoolResult<void>> run_releases_;
  };
} // namespace Zelvor
