// SweepPipeline: the stages after library preparation.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/workflow/ArchiveStages.h>
#include <zelvor/base/Exception.h>

using namespace Zelvor;

bool DRUVSweepPipeline::peptidoformInferenceRequested_() const
{
  return getFlag_("Inference:peptidoform:run");
}

bool DRUVSweepPipeline::exportAlignmentRequested_() const
{
  // Alignment counts as requested when either the results export or the matrix export asks for it.
  return getFlag_("Export:results:use_alignment") || getFlag_("Export:matrix:use_alignment");
}

void DRUVSweepPipeline::runParquetStages_(const std::string& working_file, const std::string& prepared_library,
                                          const std::vector<std::string>& in, const std::string& out_dir,
                                          bool run_owned)
{
  // Peptidoform inference is refused before any archive stage starts, so no run begins that this
  // working format cannot finish; the message points to the sqlite working format instead.
  if (peptidoformInferenceRequested_())
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Direct GRZPQ inference currently supports peptide, protein, and gene inference "
                                      "only. Use workflow:working_format sqlite for peptidoform/IPF inference.");
  }
  // Inference starts as std::nullopt and is filled below only when there are inference tasks, so
  // with no tasks ArchiveStages::run gets no inference settings.
  ArchiveStageOptions options{.working_file = working_file,
                              .prepared_library = prepared_library,
                              .library_params = getParam_().copy("TargetedDataExtraction:Library:", true),
                              .inference = std::nullopt,
                              .exports = getExportOptions_(in, out_dir),
                              .out_dir = out_dir,
                              .run_owned = run_owned};
  std::vector<InferenceTask> tasks = getInferenceTasks_();
  // The task list is moved into the inference options because nothing here uses it afterwards.
  if (!tasks.empty()) options.inference = getInferenceOptions_(std::move(tasks), false);
  ArchiveStages::run(options, log_type_);
}
