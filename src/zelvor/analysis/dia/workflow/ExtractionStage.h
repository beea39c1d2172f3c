// The extraction stage of a DIA workflow: each run loaded, calibrated, extracted and scored into
// the working file (GRZ or GRZPQ), with the per-run trace and debug outputs; the prepared
// library's write beside its start; the runs' spectra and the library released beside the
// stages that follow.
#pragma once

#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>
#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>
#include <zelvor/analysis/dia/extraction/IonMobilityRunPolicy.h>
#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/PoolResult.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/kernel/DataProcessing.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExperimentalSettings;
  class GlimraResultWriter;

  // Settings of the extraction that hold for every run, read once.
  struct ExtractionSettings
  {
    std::vector<std::string> in;
    std::string swath_windows_file, out_chrom, out_mobilogram;
    bool write_debug_files = false, write_chromatograms = false, write_mobilograms = false;
    bool enable_ms1 = false, matching_window_only = false, split_file_input = false, sort_swath_maps = false;
    bool use_elution_model_score = false;
    bool keep_cached_files = false, force = false;
    IonMobilityRunPolicy::Switches im;
    Param mapping, irt_mapping; // chromatogram-to-transition matching of assays and calibrants
    std::string read_mode, cache_base;
    ExtractionBatching batching; // batch sizes, windows at once, windows read into memory
    int outer_loop_threads = 0, ms1_isotopes = 0, debug_level = 0;
    std::string irt_trafo, irt_mzml; // the calibration's debug outputs as given
    Param calibration, scoring, library_tree, mass_correction;
    RtNormalizationOptions rt_normalization;
    bool auto_irt = false;
    std::string priority, rt_norm; // priority iRT file, given RT transformation
    ChromExtractParams ms2, irt, ms1;
    bool estimate_rt = false;
    double user_rt = -1.0; // the RT window given, before any estimation
  };

  // The chromatogram-to-transition matching of chromatogram-only runs, assays and calibrants, from
  // the MRMMapping section (its irt_* keys for the calibrants), every key of which it must hold.
  void setMappingParameters(ExtractionSettings& settings, const Param& mapping_tree);

  // The ion-mobility switches on the windows: no calibrant window without IM calibration (a
  // warning when IM extraction has no calibrant window), no assay windows without IM windowing.
  void applyIonMobilitySwitches(ExtractionSettings& settings);

  // The folder below which read mode "cache" writes each run's files: `temp_directory`, or
  // `out_dir` (made) when none is given; with a trailing "/".
  std::string cacheBaseDirectory(const std::string& temp_directory, const std::string& out_dir);

  // Which calibration the runs get, from `settings.calibration`: auto_irt, the priority file and
  // rt_norm are set, a linear iRT file switches auto-iRT and priority sampling off (with a
  // warning), and a priority file without auto-iRT is ignored. InvalidParameter for values outside
  // the calibration's restrictions; the problem that ends the run (a missing or non-TSV priority
  // file, no iRT bins), or empty.
  std::string resolveCalibrationSources(ExtractionSettings& settings);

  // The scoring tree every run starts from: the ion-mobility and elution-model switches of the
  // extraction section, "auto" score switches following the extraction they need (MS1 traces,
  // identifying transitions when `enable_ipf`), and peak-shape scores with their metrics.
  Param scoringTree(const ExtractionSettings& settings, bool enable_ipf);

  // Where the stage reads the library from and writes to.
  struct ExtractionTargets
  {
    std::string prepared_library; // the prepared library's PQP
    std::string working_file;
    bool parquet = false; // a GRZPQ archive, else a GRZ file
    std::string out_dir;  // for the per-run outputs
    Param scoring;        // the scoring tree every run starts from
  };

  class ExtractionStage : public ProgressLogger
  {
  public:
    // One run's maps as loaded, with the folder of its cache files in read mode "cache".
    struct LoadedRun
    {
      std::unique_ptr<TempDir> cache_dir;
      std::shared_ptr<ExperimentalSettings> settings;
      std::vector<Glimra::SwathMap> maps;
      bool loaded = false; // false: the files could not be used (the reason is logged)
    };

    // What the stage made: the feature rows, or the run whose files could not be used.
    struct Outcome
    {
      std::size_t rows = 0;
      std::optional<std::size_t> unusable_run; // 0-based
    };

    // `processing` is recorded in mzML chromatogram files.
    explicit ExtractionStage(DataProcessing processing);
    // Waits for the library's write and the releases still running.
    ~ExtractionStage();

    // The input files grouped into runs. InvalidParameter when per-run outputs of two runs would
    // have the same names.
    static std::vector<std::vector<std::string>> groupRuns(const ExtractionSettings& settings);

    // The first run loaded as a job of the thread pool while the library is prepared (the two do
    // not depend on each other); no job with a thread limit of 1.
    PoolResult<LoadedRun> startFirstRunLoad(const ExtractionSettings& settings) const;

    // Writes the prepared library and then makes the working file (SQLite) from it, or, when the
    // library file is not kept, writes the library straight into the working file: on a thread of
    // its own beside the extraction's start when the thread limit allows (the feature rows
    // written meanwhile join the working file once it is complete), else here (a future made
    // ready); the future holds the failure. The library is freed after the future is made ready.
    // Nothing to do without an unwritten library.
    std::shared_future<void> startPreparedLibraryWrite(
      std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten, const ExtractionTargets& targets,
      bool library_file_kept);

    // Extracts every run into the working file and commits it. `first_run` from startFirstRunLoad
    // (or empty). `unwritten`: the prepared library in memory, being written as `library_written`
    // tells (the working file is made with it); else the library is read from its file and the
    // working file made here. NoResult when no run gives a feature row.
    Outcome run(const ExtractionSettings& settings, const ExtractionTargets& targets, PoolResult<LoadedRun> first_run,
                std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten,
                std::shared_future<void> library_written);

  private:
    // Files one run writes besides the working file.
    struct RunOutputs
    {
      std::string irt_trafo, irt_mzml, chromatograms, mobilograms;
      Param mass_correction; // with the run's debug file names
    };
    // What one run's extraction works on; the library is shared by the runs.
    struct RunState
    {
      Glimra::LightTargetedExperiment library;
      std::string first_file;
      std::shared_ptr<ExperimentalSettings> settings;
      std::vector<Glimra::SwathMap> maps;
      bool chromatogram_only = false;
      IonMobilityRunPolicy::RunChoice im;
      ChromExtractParams ms2, ms1, irt;
      Param scoring;
      TransformationDescription transformation;
      MzCorrection mz_correction;
      std::int64_t run_id = 0;
    };
    // One run's place among the runs.
    struct RunPlace
    {
      const std::vector<std::string>& files;
      std::size_t index = 0, count = 0;
    };

    LoadedRun loadRun_(const ExtractionSettings& settings, const std::vector<std::string>& run_files) const;
    std::vector<std::string> calibrationPriorityPeptides_(const ExtractionSettings& settings) const;
    RunOutputs resolveRunOutputs_(const ExtractionSettings& settings, const std::vector<std::string>& run_files,
                                  std::size_t run_count, const std::string& out_dir) const;
    void resolveTraceOutputs_(const ExtractionSettings& settings, const std::vector<std::string>& run_files,
                              std::size_t run_count, const std::string& out_dir, bool parquet,
                              RunOutputs& outputs) const;
    void calibrateRun_(const ExtractionSettings& settings, RunState& run, const RunOutputs& outputs,
                       const std::vector<std::string>& priority_peptides, std::size_t run_index,
                       std::size_t run_count) const;
    std::size_t extractRunOnce_(const ExtractionSettings& settings, RunState& run, const RunOutputs& outputs,
                                const ChromExtractParams& ms2, GlimraResultWriter& writer, bool retry);
    std::size_t extractRunWithRetry_(const ExtractionSettings& settings, RunState& run, const RunOutputs& outputs,
                                     GlimraResultWriter& writer);
    // The feature rows of one run; nullopt when its files cannot be loaded.
    std::optional<std::size_t> extractRun_(const ExtractionSettings& settings, RunState& run, const RunPlace& place,
                                           const std::vector<std::string>& priority_peptides,
                                           GlimraResultWriter& writer, const ExtractionTargets& targets,
                                           PoolResult<LoadedRun>* preloaded);
    // Replaces the working file by a copy of the prepared library (SQLite; with the empty result
    // tables when asked) or removes it (GRZPQ).
    static void makeWorkingFile_(const ExtractionTargets& targets, bool result_tables = true);

    DataProcessing processing_;
    // The extraction's library, released beside the stages after it.
    PoolResult<void> library_release_;
    // The prepared library's write, which frees the library once the working file is made.
    std::future<void> library_write_;
    // The working file is written beside the extraction without result tables: the feature rows
    // written before it is complete join it.
    bool library_joined_ = false;
    // Releases of the runs' spectra (and cached files) beside the stages that follow.
    std::vector<std::future<void>> run_releases_;
  };
} // namespace Zelvor
