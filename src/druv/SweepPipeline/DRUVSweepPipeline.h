// SweepPipeline: library preparation, targeted extraction and scoring of every run into one
// working result container, rescoring, inference and the result exports.
//
// Sources: DRUVSweepPipeline.cpp (the run road),
// SweepPipelineOptions.cpp (options and the default trees of the extraction subsections),
// SweepPipelineLibrary.cpp (library preparation), SweepPipelineStages.cpp (the stages after
// library preparation), RescoringStage.cpp (rescoring and inference), ExportStage.cpp (the
// result tables and matrices).
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>
#include <zelvor_cli/GlimraResultHelpers.h>

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>
#include <zelvor/analysis/dia/inference/PeptidoformInferenceConfig.h>

#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>
#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>
#include <zelvor/analysis/dia/extraction/IonMobilityRunPolicy.h>
#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/format/grz/GlimraParquetExportConfig.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/PoolResult.h>
#include <zelvor/base/TempDir.h>

#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExperimentalSettings;
  class GlimraResultWriter;
  class GRZParquetFile;
}

class DRUVSweepPipeline : public Zelvor::DRUVGlimraBase
{
public:
  DRUVSweepPipeline();
  ~DRUVSweepPipeline() override;

  enum class LibraryMode
  {
    AUTO = 0,
    PREPARED_PQP = 1,
    TRANSITION_LIST = 2,
    PREDICTED = 3
  };

  enum class WorkflowFormat
  {
    SQLITE = 0,
    PARQUET = 1
  };

  struct PredictedLibraryParameters_
  {
    Zelvor::GlimraLibraryPreparation::PredictedLibraryParameters prediction;
    std::string reusable_library_path;
  };

  struct PreparedLibrary
  {
    Zelvor::GlimraLibraryPreparation::LibraryStats stats;
    LibraryMode mode = LibraryMode::AUTO;
    // The library still to be written (startPreparedLibraryWrite_); null when it was written.
    std::shared_ptr<const Zelvor::GlimraLibraryPreparation::NormalizedLibrary> unwritten;
  };

protected:
  void registerToolOptions_() override;
  ExitCodes main_(int argc, const char** argv) override;
  Zelvor::Param getSubsectionDefaults_(const std::string& section) const override;

  void registerTopLevelOptions_();
  void registerPeptideQueryOptions_();
  void registerExtractionOptions_();
  void registerExtractionWindowOptions_();
  void registerExtractionRunOptions_();

  Zelvor::FileTypes::Type resolveTransitionLibraryType_(const std::string& tr) const;
  LibraryMode getLibraryMode_() const;

  PredictedLibraryParameters_ getPredictedLibraryParameters_() const;
  Zelvor::GlimraLibraryPreparation::AssayGeneratorParameters getAssayGeneratorParameters_() const;
  Zelvor::GlimraLibraryPreparation::DecoyGeneratorParameters getDecoyGeneratorParameters_() const;
  PreparedLibrary prepareLibrary_(const std::string& tr, Zelvor::FileTypes::Type type, LibraryMode mode,
                                  const std::string& prepared_library, const std::string& working_dir,
                                  const std::optional<PredictedLibraryParameters_>& predicted) const;
  void checkPredictedLibrarySettings_() const;
  // The steps of main_. The prediction settings of a FASTA library; InvalidParameter when the
  // library type and mode do not go together.
  std::optional<PredictedLibraryParameters_> checkLibraryInput_(Zelvor::FileTypes::Type type, LibraryMode mode) const;
  // The working file in `working_dir`; Precondition for the stages a parquet working file lacks.
  std::string workingFilePath_(const std::string& working_dir, WorkflowFormat format) const;
  // Precondition (the library written all the same) without decoys, or without identifying
  // transitions when peptidoform inference is asked for.
  void checkPreparedLibrary_(const PreparedLibrary& prepared, const std::string& prepared_library) const;
  // Copies a predicted library to its reusable path, when one is given.
  static void keepPredictedLibrary_(const PreparedLibrary& prepared, const std::string& prepared_library,
                                    const std::optional<PredictedLibraryParameters_>& predicted);
  // enable_ipf, turned on by peptidoform inference.
  bool extractionScoresIdentifyingTransitions_() const;
  void rescoreAndExport_(const std::string& working_file, WorkflowFormat format, const std::string& prepared_library,
                         const std::vector<std::string>& in, const std::string& out_dir, bool run_owned);
  // A run-owned temporary working directory goes after a successful run.
  static void removeFinishedWorkingDirectory_(Zelvor::WorkingDirectory& wd);
  // Logs what a failed run leaves behind.
  static void reportFailure_(Zelvor::WorkingDirectory& wd);

  bool peptidoformInferenceRequested_() const;
  // Export:results:use_alignment or Export:matrix:use_alignment is "true".
  bool exportAlignmentRequested_() const;

  std::string resolveTempDirectory_(const std::string& out_dir) const;
  std::set<std::string> loadPriorityPeptides_(const std::vector<std::string>& paths, const Zelvor::Param& parameters);

  // Rescoring and inference (RescoringStage.cpp).
  void registerRescoringOptions_();
  void registerInferenceOptions_();
  // The levels of Rescoring:level in order of first occurrence; ms1ms2 when none is given, and
  // the transition level appended for peptidoform inference.
  std::vector<Zelvor::ResultRescorer::Level> getRescoringLevels_() const;
  Zelvor::ErrorEstimationConfig getErrorEstimationConfig_() const;
  Zelvor::PeptidoformInferenceConfig getPeptidoformInferenceConfig_() const;
  std::vector<Zelvor::InferenceTask> getInferenceTasks_() const;

  // Result export (ExportStage.cpp).
  void registerExportOptions_();
  std::vector<Zelvor::ExportTask> getExportTargets_() const;
  Zelvor::GlimraResultsExportConfig getResultsConfig_() const;
  Zelvor::GlimraMatrixExportConfig getMatrixConfig_(Zelvor::GlimraMatrixLevel level) const;
  Zelvor::GlimraParquetExportConfig getParquetConfig_() const;
  // Whether some export target reads transition-level data (the GRZPQ archive loads it only then).
  bool exportNeedsTransitionData_() const;

  // Extraction stage (SweepPipelineExtraction.cpp): settings that hold for every run, read once.
  struct ExtractionSettings
  {
    std::vector<std::string> in;
    std::string swath_windows_file, out_chrom, out_mobilogram;
    bool write_debug_files = false, write_chromatograms = false, write_mobilograms = false;
    bool enable_ms1 = false, matching_window_only = false, split_file_input = false, sort_swath_maps = false;
    bool keep_cached_files = false, force = false;
    Zelvor::IonMobilityRunPolicy::Switches im;
    Zelvor::Param mapping, irt_mapping; // chromatogram-to-transition matching of assays and calibrants
    std::string read_mode, cache_base;
    Zelvor::ExtractionBatching batching; // batch sizes, windows at once, windows read into memory
    int outer_loop_threads = 0, ms1_isotopes = 0, debug_level = 0;
    Zelvor::Param extraction_tree, calibration, scoring, library_tree, mass_correction;
    Zelvor::RtNormalizationOptions rt_normalization;
    bool auto_irt = false;
    std::string priority, rt_norm; // priority iRT file, given RT transformation
    Zelvor::ChromExtractParams ms2, irt, ms1;
    bool estimate_rt = false;
    double user_rt = -1.0; // the RT window given, before any estimation
  };
  // Files one run writes besides the working file.
  struct RunOutputs
  {
    std::string irt_trafo, irt_mzml, chromatograms, mobilograms;
    Zelvor::Param mass_correction; // with the run's debug file names
  };
  // What one run's extraction works on; the library is shared by the runs.
  struct RunState
  {
    Glimra::LightTargetedExperiment library;
    std::string first_file;
    std::shared_ptr<Zelvor::ExperimentalSettings> settings;
    std::vector<Glimra::SwathMap> maps;
    bool chromatogram_only = false;
    Zelvor::IonMobilityRunPolicy::RunChoice im;
    Zelvor::ChromExtractParams ms2, ms1, irt;
    Zelvor::Param scoring;
    Zelvor::TransformationDescription transformation;
    Zelvor::MzCorrection mz_correction;
    std::int64_t run_id = 0;
  };
  // One run's maps as loaded, with the folder of its cache files in read mode "cache".
  struct LoadedRun
  {
    std::unique_ptr<Zelvor::TempDir> cache_dir;
    std::shared_ptr<Zelvor::ExperimentalSettings> settings;
    std::vector<Glimra::SwathMap> maps;
    bool loaded = false; // false: the files could not be used (the reason is logged)
  };
  ExtractionSettings readExtractionSettings_(const std::string& out_dir) const;
  LoadedRun loadRun_(const ExtractionSettings& settings, const std::vector<std::string>& run_files);
  // The first run loaded as a job of the thread pool while the library is prepared (the two do
  // not depend on each other); no job with a thread limit of 1.
  Zelvor::PoolResult<LoadedRun> startFirstRunLoad_(const ExtractionSettings& settings);
  // Bad calibration settings end the run (TOOL_CHECK_FAILED); a linear iRT file switches auto-iRT off.
  ExitCodes checkCalibrationSettings_(ExtractionSettings& settings) const;
  void readExtractionWindows_(ExtractionSettings& settings) const;
  Zelvor::Param adjustScoringTree_(const ExtractionSettings& settings, bool enable_ipf) const;
  std::vector<std::string> calibrationPriorityPeptides_(const ExtractionSettings& settings);
  static std::vector<std::vector<std::string>> groupRuns_(const ExtractionSettings& settings);
  RunOutputs resolveRunOutputs_(const ExtractionSettings& settings, const std::vector<std::string>& run_files,
                                std::size_t run_count, const std::string& out_dir) const;
  void resolveTraceOutputs_(const ExtractionSettings& settings, const std::vector<std::string>& run_files,
                            std::size_t run_count, const std::string& out_dir, bool parquet, RunOutputs& outputs) const;
  void calibrateRun_(const ExtractionSettings& settings, RunState& run, const RunOutputs& outputs,
                     const std::vector<std::string>& priority_peptides, std::size_t run_index, std::size_t run_count);
  std::size_t extractRunOnce_(const ExtractionSettings& settings, RunState& run, const RunOutputs& outputs,
                              const Zelvor::ChromExtractParams& ms2, Zelvor::GlimraResultWriter& writer,
                              bool retry);
  std::size_t extractRunWithRetry_(const ExtractionSettings& settings, RunState& run, const RunOutputs& outputs,
                                   Zelvor::GlimraResultWriter& writer);
  // The feature rows of one run; nullopt when its files cannot be loaded.
  std::optional<std::size_t> extractRun_(const ExtractionSettings& settings, RunState& run,
                                         const std::vector<std::string>& run_files, std::size_t run_index,
                                         std::size_t run_count, const std::vector<std::string>& priority_peptides,
                                         Zelvor::GlimraResultWriter& writer, const std::string& out_dir, bool parquet,
                                         Zelvor::PoolResult<LoadedRun>* preloaded);

  // Writes the prepared library and then makes the working file (SQLite) from it, or, when the
  // library file is not kept, writes the library straight into the working file: on a thread of
  // its own beside the extraction's start when the thread limit allows, else here (a future made
  // ready); the future holds the failure. The library is freed after the future is made ready.
  // Nothing to do without an unwritten library.
  std::shared_future<void> startPreparedLibraryWrite_(
    std::shared_ptr<const Zelvor::GlimraLibraryPreparation::NormalizedLibrary> unwritten,
    const std::string& prepared_library, const std::string& working_file, WorkflowFormat format,
    bool library_file_kept);
  // Replaces the working file by a copy of the prepared library (SQLite) or removes it (GRZPQ).
  static void makeWorkingFile_(const std::string& prepared_library, const std::string& working_file,
                               WorkflowFormat format);

  // Later stages.
  // `settings` from readExtractionSettings_ and readExtractionWindows_; `first_run` from
  // startFirstRunLoad_ (or no future). `unwritten`: the prepared library in memory, being written
  // as `library_written` tells (the working file is made with it); else the library is read
  // from its file and the working file made here.
  ExitCodes runExtractionToWorkflow_(const std::string& prepared_library, const std::string& working_file,
                                     WorkflowFormat format, bool enable_ipf, const std::string& out_dir,
                                     ExtractionSettings settings, Zelvor::PoolResult<LoadedRun> first_run,
                                     std::shared_ptr<const Zelvor::GlimraLibraryPreparation::NormalizedLibrary> unwritten,
                                     std::shared_future<void> library_written);
  void rescoreWorkflow_(const std::string& working_file, WorkflowFormat format);
  void runInference_(const std::string& working_file);
  void exportResults_(const std::string& working_file, const std::vector<std::string>& in, const std::string& out_dir);
  // Reads from the open archive and leaves it uncommitted.
  void exportResultsGRZPQ_(Zelvor::GRZParquetFile& archive, const std::vector<std::string>& in,
                           const std::string& out_dir);
  void runInferenceGRZPQ_(Zelvor::GRZParquetFile& archive);
  // Inference and exports on the GRZPQ archive, which is committed unless the directory is run-owned.
  void runParquetStages_(const std::string& working_file, const std::string& prepared_library,
                         const std::vector<std::string>& in, const std::string& out_dir, bool run_owned);

private:
  // Run output names (RunOutputPaths).
  static std::string runStem_(const std::vector<std::string>& run_files);
  static std::string defaultRunOutputPath_(const std::vector<std::string>& run_files, const std::string& out_dir,
                                           const std::string& tag, const std::string& extension);
  static std::string perRunUserPath_(const std::string& path, const std::string& stem);

  // The export targets, read from a GRZ file or a GRZPQ archive.
  template <class Source>
  void exportTargets_(Source& source, const std::vector<std::string>& in, const std::string& out_dir);

  // The extraction's library, released beside the stages after it; waited for when the tool ends.
  Zelvor::PoolResult<void> library_release_;
  // The prepared library's write, which frees the library once the working file is made.
  std::future<void> library_write_;
  // Releases of the runs' spectra (and cached files) beside the stages that follow.
  std::vector<std::future<void>> run_releases_;
};
