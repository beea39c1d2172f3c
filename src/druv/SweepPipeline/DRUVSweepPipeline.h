// SweepPipeline: library preparation, targeted extraction and scoring of every run into one
// working result container, rescoring, inference and the result exports. The stages live in the
// DIA core (analysis/dia/workflow/); this class reads their options and drives them in order.
//
// Sources: DRUVSweepPipeline.cpp (the run road),
// SweepPipelineOptions.cpp (options and the default trees of the extraction subsections),
// SweepPipelineLibrary.cpp (library preparation options), SweepPipelineExtraction.cpp (extraction
// and calibration settings), SweepPipelineStages.cpp (the stages on a GRZPQ archive),
// SweepPipelineRescoringOptions.cpp (rescoring and inference options),
// SweepPipelineExportOptions.cpp (export options).
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>
#include <zelvor_cli/GlimraResultHelpers.h>

#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>
#include <zelvor/analysis/dia/inference/PeptidoformInferenceConfig.h>
#include <zelvor/analysis/dia/workflow/ExportStage.h>
#include <zelvor/analysis/dia/workflow/ExtractionStage.h>
#include <zelvor/analysis/dia/workflow/InferenceStage.h>
#include <zelvor/analysis/dia/workflow/LibraryStage.h>
#include <zelvor/analysis/dia/workflow/RescoringStage.h>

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
#include <functional>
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

protected:
  void registerToolOptions_() override;
  ExitCodes main_(int argc, const char** argv) override;
  Zelvor::Param getSubsectionDefaults_(const std::string& section) const override;

  void registerTopLevelOptions_();
  void registerPeptideQueryOptions_();
  void registerExtractionOptions_();
  void registerExtractionWindowOptions_();
  void registerExtractionRunOptions_();

  PredictedLibraryParameters_ getPredictedLibraryParameters_() const;
  Zelvor::GlimraLibraryPreparation::AssayGeneratorParameters getAssayGeneratorParameters_() const;
  Zelvor::GlimraLibraryPreparation::DecoyGeneratorParameters getDecoyGeneratorParameters_() const;
  Zelvor::LibraryStageOptions getLibraryOptions_(const std::string& tr, Zelvor::FileTypes::Type type,
                                                 Zelvor::LibraryMode mode, const std::string& prepared_library,
                                                 const std::string& working_dir,
                                                 const std::optional<PredictedLibraryParameters_>& predicted) const;
  // The steps of main_. The prediction settings of a FASTA library; InvalidParameter when the
  // library type and mode do not go together.
  std::optional<PredictedLibraryParameters_> checkLibraryInput_(Zelvor::FileTypes::Type type,
                                                                Zelvor::LibraryMode mode) const;
  // The working file in `working_dir`; Precondition for the stages a parquet working file lacks.
  std::string workingFilePath_(const std::string& working_dir, WorkflowFormat format) const;
  // enable_ipf, turned on by peptidoform inference.
  bool extractionScoresIdentifyingTransitions_() const;
  void rescoreAndExport_(const std::string& working_file, WorkflowFormat format, const std::string& prepared_library,
                         const std::vector<std::string>& in, const std::string& out_dir, bool run_owned);

  bool peptidoformInferenceRequested_() const;
  // Export:results:use_alignment or Export:matrix:use_alignment is "true".
  bool exportAlignmentRequested_() const;


  // Rescoring and inference (SweepPipelineRescoringOptions.cpp).
  void registerRescoringOptions_();
  void registerInferenceOptions_();
  // The levels of Rescoring:level (the transition level appended for peptidoform inference) and
  // the learner's settings.
  Zelvor::RescoringStageSettings getRescoringSettings_() const;
  Zelvor::ErrorEstimationConfig getErrorEstimationConfig_() const;
  Zelvor::PeptidoformInferenceConfig getPeptidoformInferenceConfig_() const;
  std::vector<Zelvor::InferenceTask> getInferenceTasks_() const;
  // The inference stage's options for `tasks`; the peptidoform settings only when asked for.
  Zelvor::InferenceStageOptions getInferenceOptions_(std::vector<Zelvor::InferenceTask> tasks, bool peptidoform) const;

  // Result export (SweepPipelineExportOptions.cpp).
  void registerExportOptions_();
  // The exports' settings below Export:, and their path prefix.
  Zelvor::ExportStageOptions getExportOptions_(const std::vector<std::string>& in, const std::string& out_dir) const;

  // Extraction stage (SweepPipelineExtraction.cpp): settings that hold for every run, read once.
  Zelvor::ExtractionSettings readExtractionSettings_(const std::string& out_dir) const;
  void readExtractionWindows_(Zelvor::ExtractionSettings& settings) const;
  Zelvor::CalibrationStageSettings readCalibrationSettings_() const;

  // Later stages.
  // `settings` from readExtractionSettings_ and readExtractionWindows_, `calibration` from
  // readCalibrationSettings_; `first_run` from startFirstRunLoad (or empty). `unwritten`: the
  // prepared library in memory, being written as `library_write` tells; else the library is read
  // from its file. Calibration settings the runs cannot use, or a run whose files cannot be used,
  // end the tool (TOOL_CHECK_FAILED).
  void runExtractionToWorkflow_(Zelvor::ExtractionTargets targets, bool enable_ipf, Zelvor::ExtractionSettings settings,
                                Zelvor::CalibrationStageSettings calibration,
                                Zelvor::PoolResult<Zelvor::LoadedRun> first_run,
                                std::shared_ptr<const Zelvor::GlimraLibraryPreparation::NormalizedLibrary> unwritten,
                                const Zelvor::PreparedLibraryWrite& library_write);
  // `before_writing`: called before each of the inference's writes to the working file.
  void runInference_(const std::string& working_file, std::function<void()> before_writing);
  // Inference and exports on the GRZPQ archive, which is committed unless the directory is run-owned.
  void runParquetStages_(const std::string& working_file, const std::string& prepared_library,
                         const std::vector<std::string>& in, const std::string& out_dir, bool run_owned);

private:
  // The extraction stage, kept to the end: the releases it started finish beside the later stages.
  std::unique_ptr<Zelvor::ExtractionStage> extraction_;
};
