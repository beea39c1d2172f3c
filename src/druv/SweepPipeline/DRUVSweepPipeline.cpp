// SweepPipeline: the run road, from the options to the stages in their working directory.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>


using namespace Zelvor;

DRUVSweepPipeline::DRUVSweepPipeline()
  : DRUVGlimraBase("SweepPipeline", "High-level DIA workflow front-end built on the Glimra/Zelvor stack.", {})
{
}

DRUVSweepPipeline::~DRUVSweepPipeline() = default;

DRUVSweepPipeline::LibraryMode DRUVSweepPipeline::getLibraryMode_() const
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
  const bool auto_irt = getFlag(calibration, "auto_irt:enabled");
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

void DRUVSweepPipeline::checkPreparedLibrary_(const PreparedLibrary& prepared, const std::string& prepared_library) const
{
  // A refused library is written all the same (kept with the working files for a look).
  auto refuseLibrary = [&](const std::string& message) {
    if (prepared.unwritten) GlimraLibraryPreparation::writePQP(*prepared.unwritten, prepared_library);
    throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message);
  };
  if (!prepared.stats.hasDecoys())
  {
    refuseLibrary("The prepared library does not contain decoy transitions. SweepPipeline rescoring requires a "
                  "target/decoy library.");
  }
  if (peptidoformInferenceRequested_() && !prepared.stats.hasIdentifyingTransitions())
  {
    refuseLibrary("Peptidoform inference was requested, but the prepared library does not contain identifying/IPF "
                  "transitions.");
  }
}

void DRUVSweepPipeline::keepPredictedLibrary_(const PreparedLibrary& prepared, const std::string& prepared_library,
                                              const std::optional<PredictedLibraryParameters_>& predicted)
{
  if (prepared.mode == LibraryMode::PREDICTED && predicted && !predicted->reusable_library_path.empty())
  {
    const std::string destination = File::absolutePath(predicted->reusable_library_path);
    const std::string source = File::absolutePath(prepared_library);
    // File::copy writes through the core's atomic output: the old file stays until the copy is
    // complete, and a failure names the destination and its cause.
    if (destination != source) File::copy(source, destination);
    getThreadLocalLogInfo() << "Wrote reusable prepared predicted library: " << destination << std::endl;
  }
}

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

void DRUVSweepPipeline::rescoreAndExport_(const std::string& working_file, WorkflowFormat format,
                                          const std::string& prepared_library, const std::vector<std::string>& in,
                                          const std::string& out_dir, bool run_owned)
{
  rescoreWorkflow_(working_file, format);
  if (format == WorkflowFormat::SQLITE)
  {
    runInference_(working_file);
    exportResults_(working_file, in, out_dir);
  }
  else
  {
    runParquetStages_(working_file, prepared_library, in, out_dir, run_owned);
  }
}

void DRUVSweepPipeline::removeFinishedWorkingDirectory_(WorkingDirectory& wd)
{
  if (wd.run_owned && wd.temp_dir && !wd.path.empty())
  {
    wd.lock.reset();
    if (!File::removeDirRecursively(wd.path))
    {
      getThreadLocalLogWarn() << "Warning: the working directory '" << wd.path << "' could not be removed." << std::endl;
    }
  }
}

void DRUVSweepPipeline::reportFailure_(WorkingDirectory& wd)
{
  if (wd.path.empty())
  {
    getThreadLocalLogError() << "SweepPipeline failed before creating a workflow working directory." << std::endl;
  }
  else if (wd.removeIfUnused())
  {
    getThreadLocalLogError() << "SweepPipeline failed before writing any workflow file." << std::endl;
  }
  else
  {
    getThreadLocalLogError() << "SweepPipeline failed. Intermediate workflow files were preserved in: " << wd.path
                             << std::endl;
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

    const bool keep = getFlag_("workflow:keep_intermediate_files");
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
    PoolResult<LoadedRun> first_run = startFirstRunLoad_(extraction);
    PreparedLibrary prepared = prepareLibrary_(tr, type, mode, prepared_library, wd.path, predicted);
    checkPreparedLibrary_(prepared, prepared_library);
    keepPredictedLibrary_(prepared, prepared_library, predicted);
    const bool enable_ipf = extractionScoresIdentifyingTransitions_();

    const std::shared_future<void> library_written =
      startPreparedLibraryWrite_(prepared.unwritten, prepared_library, working_file, format,
                                 getFlag_("workflow:keep_intermediate_files"));
    ExitCodes rc = SUCCESS;
    try
    {
      rc = runExtractionToWorkflow_(prepared_library, working_file, format, enable_ipf, out_dir, std::move(extraction),
                                    std::move(first_run), std::move(prepared.unwritten), library_written);
      if (library_written.valid()) library_written.get();
    }
    catch (...)
    {
      // The library was written before anything that follows: its failure is the one to report.
      if (library_written.valid()) library_written.get();
      throw;
    }
    if (rc != SUCCESS) return rc;

    rescoreAndExport_(working_file, format, prepared_library, in, out_dir, wd.run_owned);
    removeFinishedWorkingDirectory_(wd);
    return SUCCESS;
  }
  catch (const Exception::BaseException&)
  {
    reportFailure_(wd);
    throw;
  }
}
