// SweepPipeline: the stages after library preparation.
#include "DRUVSweepPipeline.h"

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>

using namespace Zelvor;

bool DRUVSweepPipeline::peptidoformInferenceRequested_() const
{
  return getFlag_("Inference:peptidoform:run");
}

bool DRUVSweepPipeline::exportAlignmentRequested_() const
{
  return getFlag_("Export:results:use_alignment") || getFlag_("Export:matrix:use_alignment");
}

void DRUVSweepPipeline::runParquetStages_(const std::string& working_file, const std::string& prepared_library,
                                          const std::vector<std::string>& in, const std::string& out_dir,
                                          bool run_owned)
{
  const bool needs_transition_data = exportNeedsTransitionData_();
  const Glimra::LightTargetedExperiment library =
    loadTransitionList(FileTypes::PQP, prepared_library, getParam_().copy("TargetedDataExtraction:Library:", true));
  GRZParquetFile archive(working_file, library, needs_transition_data);
  archive.setLogType(ProgressLogger::COMMAND_LINE);
  try
  {
    runInferenceGRZPQ_(archive);
    exportResultsGRZPQ_(archive, in, out_dir);
    if (run_owned)
    {
      getThreadLocalLogInfo() << "Skipping workflow.grzpq repack because the run-owned intermediate directory will "
                                 "be removed on success."
                              << std::endl;
    }
    else
    {
      archive.commit();
    }
  }
  catch (const Exception::BaseException&)
  {
    // Keep what inference stored for the preserved working directory; a failed commit leaves
    // the previous archive intact.
    try
    {
      archive.commit();
    }
    catch (const Exception::BaseException& e)
    {
      getThreadLocalLogWarn() << "Failed to preserve updated workflow.grzpq after an error: " << e.getMessage()
                              << std::endl;
    }
    throw;
  }
}
