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

LibraryMode DRUVSweepPipeline::getLibraryMode_() const
{
  const std::string mode = getStringOption_("workflow:library_mode");
  if (mode == "transition_list") return LibraryMode::TRANSITION_LIST;
  if (mode == "prepared_pqp") return LibraryMode::PREPARED_PQP;
  if (mode == "predicted") return LibraryMode::PREDICTED;
  return LibraryMode::AUTO;
}

FileTypes::Type DRUVSweepPipeline::resolveTransitionLibraryType_(const std::string& tr) const
{
  const std::string tr_type = getStringOption_("tr_type");
  const FileTypes::Type explicit_type = FileTypes::nameToType(tr_type);
  if (explicit_type != FileTypes::UNKNOWN)
  {
    const FileTypes::Type detected = FileHandler::getType(tr);
    if (detected == FileTypes::UNKNOWN || detected == explicit_type) return explicit_type;
    const std::string detected_name = FileTypes::typeToName(detected);
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Explicit library type '-tr_type " + tr_type +
                                        "' does not match the detected file type '" + detected_name + "' for '" + tr +
                                        "'. Use '-tr_type " + detected_name +
                                        "' or omit '-tr_type' to auto-detect.");
  }
  const FileTypes::Type detected = FileHandler::getType(tr);
  if (detected == FileTypes::UNKNOWN)
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Could not determine input file type for '-tr'.");
  }
  return detected;
}

void DRUVSweepPipeline::checkPredictedLibrarySettings_() const
{
  const Param calibration = getParam_().copy("TargetedDataExtraction:Calibration:", true);
  for (const char* key : {"files:linear_irt_file", "rt_norm", "tr_irt_priority_sampling"})
  {
    if (calibration.exists(key) && !calibration.getValue(key).toString(true).empty())
    {
      throw Exception::InvalidParameter(
        __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
        "Predicted libraries use PeptDeep normalized RT coordinates. External linear-iRT, rt_norm, or "
        "priority-sampling RT files are not accepted because their RT space is not declared compatible.");
    }
  }
  const bool auto_irt =
    calibration.exists("auto_irt:enabled") && calibration.getValue("auto_irt:enabled").toString(true) == "true";
  if (!auto_irt && getDoubleOption_("TargetedDataExtraction:rt_extraction_window") >= 0.0)
  {
    throw Exception::InvalidParameter(
      __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
      "Predicted libraries use PeptDeep normalized RT coordinates, which only auto_irt maps to run RT. Enable "
      "TargetedDataExtraction:Calibration:auto_irt:enabled or set TargetedDataExtraction:rt_extraction_window to "
      "-1 to extract the full RT range.");
  }
}

std::optional<DRUVSweepPipeline::PredictedLibraryParameters_>
DRUVSweepPipeline::checkLibraryInput_(FileTypes::Type type, LibraryMode mode) const
{
  if (mode == LibraryMode::PREDICTED && type != FileTypes::FASTA)
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "workflow:library_mode=predicted requires FASTA input for '-tr'.");
  }
  if (type == FileTypes::FASTA && (mode == LibraryMode::PREPARED_PQP || mode == LibraryMode::TRANSITION_LIST))
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "FASTA input for '-tr' requires workflow:library_mode=auto or predicted.");
  }
  const bool fasta_run = type == FileTypes::FASTA;

  const std::string reusable_out = getStringOption_("PeptideQueryParameters:LibraryPrediction:out");
  std::optional<PredictedLibraryParameters_> predicted;
  if (fasta_run)
  {
    predicted = getPredictedLibraryParameters_();
    checkPredictedLibrarySettings_();
  }
  else if (!reusable_out.empty())
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "PeptideQueryParameters:LibraryPrediction:out is only valid when the resolved "
                                      "workflow library mode is predicted.");
  }
  return predicted;
}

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

bool DRUVSweepPipeline::extractionScoresIdentifyingTransitions_() const
{
  bool enable_ipf = getStringOption_("TargetedDataExtraction:enable_ipf") == "true";
  if (peptidoformInferenceRequested_() && !enable_ipf)
  {
    getThreadLocalLogInfo() << "Peptidoform inference requested: overriding TargetedDataExtraction:enable_ipf to "
                               "true for extraction-time UIS scoring."
                            << std::endl;
    enable_ipf = true;
  }
  return enable_ipf;
}

void DRUVSweepPipeline::rescoreAndExport_(const std::string& working_file, WorkflowFormat format,
                                          const std::string& prepared_library, const std::vector<std::string>& in,
                                          const std::string& out_dir, bool run_owned)
{
  rescoreWorkflow_(working_file, format);
  if (format == WorkflowFormat::SQLITE)
  {
    runInference_(working_file);
    exportResults_(working_file, getExportOptions_(in, out_dir), out_dir);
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

  WorkingDirectory wd;
  try
  {
    const FileTypes::Type type = resolveTransitionLibraryType_(tr);
    const LibraryMode mode = getLibraryMode_();
    const std::optional<PredictedLibraryParameters_> predicted = checkLibraryInput_(type, mode);

    const bool keep = isTrueText(getStringOption_("workflow:keep_intermediate_files"));
    wd = WorkingDirectory::prepare(out_dir, getOutputDirOption("workflow:intermediate_dir"), keep);
    getThreadLocalLogInfo() << "SweepPipeline working directory: " << wd.path << std::endl;
    File::ensureDir(out_dir);

    const std::string prepared_library = wd.path + "/prepared_library.pqp";
    const WorkflowFormat format = getStringOption_("workflow:working_format") == "parquet" ? WorkflowFormat::PARQUET
                                                                                           : WorkflowFormat::SQLITE;
    const std::string working_file = workingFilePath_(wd.path, format);

    refuseInputAsWorkingFile(tr, {prepared_library, working_file});
    ExtractionSettings extraction = readExtractionSettings_(out_dir);
    readExtractionWindows_(extraction);
    // Refused assay options end the run at once, not after the run has loaded beside the library.
    (void)getAssayGeneratorParameters_();
    extraction_ = std::make_unique<ExtractionStage>(getProcessingInfo_(static_cast<DataProcessing::ProcessingAction>(3)));
    extraction_->setLogType(log_type_);
    PoolResult<ExtractionStage::LoadedRun> first_run = extraction_->startFirstRunLoad(extraction);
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
    const std::shared_future<void> library_written =
      extraction_->startPreparedLibraryWrite(prepared.unwritten, targets, keep);
    try
    {
      runExtractionToWorkflow_(targets, enable_ipf, std::move(extraction), std::move(first_run),
                               std::move(prepared.unwritten), library_written);
      if (library_written.valid()) library_written.get();
    }
    catch (...)
    {
      // The library was written before anything that follows: its failure is the one to report.
      if (library_written.valid()) library_written.get();
      throw;
    }
    rescoreAndExport_(working_file, format, prepared_library, in, out_dir, wd.run_owned);
    if (!wd.removeAfterSuccess())
    {
      getThreadLocalLogWarn() << "Warning: the working directory '" << wd.path << "' could not be removed." << std::endl;
    }
    return SUCCESS;
  }
  catch (const Exception::BaseException&)
  {
    getThreadLocalLogError() << wd.failureNote("SweepPipeline") << std::endl;
    throw;
  }
}
