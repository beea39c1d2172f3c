// SweepPipeline: the run road, from the options to the stages in their working directory.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>


using namespace Zelvor;

DRUVSweepPipeline::DRUVSweepPipeline()
  : DRUVGlimraBase("SweepPipeline", "High-level DIA workflow front-end built on the Glimra/Zelvor stack.", {})
{
}

DRUVSweepPipeline::~DRUVSweepPipeline() = default;

// Checks the library mode against the file type. Prediction parameters come back only for a FASTA
// library, whose calibration settings are checked against the RT extraction window. For any other
// type, a set LibraryPrediction:out is refused.
std::optional<DRUVSweepPipeline::PredictedLibraryParameters_>
DRUVSweepPipeline::checkLibraryInput_(FileTypes::Type type, LibraryMode mode) const
{
  LibraryStage::checkModeAndType(mode, type);
  const bool fasta_run = type == FileTypes::FASTA;

  const std::string reusable_out = getStringOption_("PeptideQueryParameters:LibraryPrediction:out");
  std::optional<PredictedLibraryParameters_> predicted;
  if (fasta_run)
  {
    predicted = getPredictedLibraryParameters_();
    LibraryStage::checkPredictedLibrarySettings(getParam_().copy("TargetedDataExtraction:Calibration:", true),
                                                getDoubleOption_("TargetedDataExtraction:rt_extraction_window"));
  }
  else if (!reusable_out.empty())
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "PeptideQueryParameters:LibraryPrediction:out is only valid when the resolved "
                                      "workflow library mode is predicted.");
  }
  return predicted;
}

// Gives workflow.grzpq for the parquet working format and workflow.grz otherwise, inside
// working_dir. Parquet is refused when peptidoform inference or alignment export is requested, so
// the run stops before any stage.
std::string DRUVSweepPipeline::workingFilePath_(const std::string& working_dir, WorkflowFormat format) const
{
  if (format == WorkflowFormat::PARQUET)
  {
    if (peptidoformInferenceRequested_())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "workflow:working_format parquet does not support peptidoform/IPF inference. "
                                    "Use workflow:working_format sqlite.");
    }
    if (exportAlignmentRequested_())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "workflow:working_format parquet does not support Export:*:use_alignment "
                                    "because alignment parquet tables are not written yet.");
    }
    return working_dir + "/workflow.grzpq";
  }
  return working_dir + "/workflow.grz";
}

// Requesting peptidoform inference forces extraction-time IPF scoring on and logs that. Otherwise
// the flag's own value is used.
bool DRUVSweepPipeline::extractionScoresIdentifyingTransitions_() const
{
  bool enable_ipf = getFlag_("TargetedDataExtraction:enable_ipf");
  if (peptidoformInferenceRequested_() && !enable_ipf)
  {
    getThreadLocalLogInfo() << "Peptidoform inference requested: overriding TargetedDataExtraction:enable_ipf to "
                               "true for extraction-time UIS scoring."
                            << std::endl;
    enable_ipf = true;
  }
  return enable_ipf;
}

// Rescoring always runs first. SQLite goes on to export and inference. Parquet hands everything
// after that to runParquetStages_.
void DRUVSweepPipeline::rescoreAndExport_(const std::string& working_file, WorkflowFormat format,
                                          const std::string& prepared_library, const std::vector<std::string>& in,
                                          const std::string& out_dir, bool run_owned)
{
  RescoringStage::run(working_file, getRescoringSettings_());
  if (format == WorkflowFormat::SQLITE)
  {
    const ExportStageOptions exports = getExportOptions_(in, out_dir);
    // The export's reads that need no inferred level run beside the inference, which writes after them.
    ExportDrafts drafts = ExportDrafts::start(working_file, exports);
    // runInference_ calls the callback, which finishes the drafts.
    runInference_(working_file, [&drafts]() { drafts.finish(); });
    ExportStage::run(working_file, exports, out_dir, std::move(drafts));
  }
  else
  {
    runParquetStages_(working_file, prepared_library, in, out_dir, run_owned);
  }
}

DRUVBase::ExitCodes DRUVSweepPipeline::main_(int, const char**)
{
  const std::vector<std::string> in = getStringList_("in");
  // Split files (one window each) make up a single run.
  if (!getFlag_("TargetedDataExtraction:split_file_input")) refuseRepeatedRunNames(in);
  const std::string out_dir = File::absolutePath(getOutputDirOption("out_dir"));
  const std::string tr = getStringOption_("tr");

  // Declared outside the try so the catch can print its failure note even when prepare was never
  // reached.
  WorkingDirectory wd;
  try
  {
    const FileTypes::Type type = LibraryStage::libraryType(tr, getStringOption_("tr_type"));
    const LibraryMode mode = LibraryStage::modeOfName(getStringOption_("workflow:library_mode"));
    // The library checks run before the working directory is prepared, so bad library options fail
    // without creating it.
    const std::optional<PredictedLibraryParameters_> predicted = checkLibraryInput_(type, mode);

    const bool keep = getFlag_("workflow:keep_intermediate_files");
    wd = WorkingDirectory::prepare(out_dir, getOutputDirOption("workflow:intermediate_dir"), keep);
    getThreadLocalLogInfo() << "SweepPipeline working directory: " << wd.path << std::endl;
    File::ensureDir(out_dir);

    const std::string prepared_library = wd.path + "/prepared_library.pqp";
    const WorkflowFormat format = getStringOption_("workflow:working_format") == "parquet" ? WorkflowFormat::PARQUET
                                                                                           : WorkflowFormat::SQLITE;
    const std::string working_file = workingFilePath_(wd.path, format);

    // Refuses a library path that equals a file this run will write.
    refuseInputAsWorkingFile(tr, {prepared_library, working_file});
    ExtractionSettings extraction = readExtractionSettings_(out_dir);
    readExtractionWindows_(extraction);
    CalibrationStageSettings calibration = readCalibrationSettings_();
    // Refused assay options end the run at once, not after the run has loaded beside the library.
    (void)getAssayGeneratorParameters_();
    extraction_ = std::make_unique<ExtractionStage>(getProcessingInfo_(static_cast<DataProcessing::ProcessingAction>(3)));
    extraction_->setLogType(log_type_);
    // The first run starts loading before library preparation, so the two proceed side by side.
    PoolResult<LoadedRun> first_run = startFirstRunLoad(extraction, log_type_);
    LibraryStage library_stage;
    library_stage.setLogType(log_type_);
    PreparedLibrary prepared =
      library_stage.prepare(getLibraryOptions_(tr, type, mode, prepared_library, wd.path, predicted));
    LibraryStage::check(prepared, prepared_library, peptidoformInferenceRequested_());
    LibraryStage::keepPredicted(prepared, prepared_library, predicted ? predicted->reusable_library_path : "");
    const bool enable_ipf = extractionScoresIdentifyingTransitions_();

    const ExtractionTargets targets{.prepared_library = prepared_library,
                                    .working_file = working_file,
                                    .parquet = format == WorkflowFormat::PARQUET,
                                    .out_dir = out_dir,
                                    .scoring = {}};
    // Its result is waited on in both paths below, so the library write never outlives this block.
    // get rethrows any failure of the write.
    const PreparedLibraryWrite library_write = startPreparedLibraryWrite(prepared.unwritten, targets, keep);
    try
    {
      runExtractionToWorkflow_(targets, enable_ipf, std::move(extraction), std::move(calibration),
                               std::move(first_run), std::move(prepared.unwritten), library_write);
      if (library_write.written.valid()) library_write.written.get();
    }
    catch (...)
    {
      // The library was written before anything that follows: its failure is the one to report.
      if (library_write.written.valid()) library_write.written.get();
      throw;
    }
    // Runs only after extraction and the library write have both finished.
    rescoreAndExport_(working_file, format, prepared_library, in, out_dir, wd.run_owned);
    // A directory that can't be removed only warns; the run still succeeds.
    if (!wd.removeAfterSuccess())
    {
      getThreadLocalLogWarn() << "Warning: the working directory '" << wd.path << "' could not be removed." << std::endl;
    }
    return SUCCESS;
  }
  catch (const Exception::BaseException&)
  {
    // Only BaseException failures get the working-directory note, and the exception is rethrown
    // unchanged.
    getThreadLocalLogError() << wd.failureNote("SweepPipeline") << std::endl;
    throw;
  }
}
