// SweepPipeline: the stages after library preparation.
#include "DRUVSweepPipeline.h"

#include <zelvor/base/Exception.h>

using namespace Zelvor;

std::string DRUVSweepPipeline::laterStageOption_(const std::string& name) const
{
  const std::string& key = name;
  return getParam_().exists(key) ? getParam_().getValue(key).toString(true) : std::string();
}

bool DRUVSweepPipeline::peptidoformInferenceRequested_() const
{
  return isTrueText(laterStageOption_("Inference:peptidoform:run"));
}

bool DRUVSweepPipeline::exportAlignmentRequested_() const
{
  return isTrueText(laterStageOption_("Export:results:use_alignment")) ||
         isTrueText(laterStageOption_("Export:matrix:use_alignment"));
}

void DRUVSweepPipeline::runParquetStages_(const std::string&, const std::string&, const std::vector<std::string>&,
                                          const std::string&, bool)
{
  throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "workflow:working_format parquet (the GRZPQ archive) is not supported in this "
                                  "build; use workflow:working_format sqlite.");
}
