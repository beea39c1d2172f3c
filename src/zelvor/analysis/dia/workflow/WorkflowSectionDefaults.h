// Default trees of the subsections of the DIA workflow's parameters: each stage's own defaults
// with the workflow's differences applied.
#pragma once

#include <zelvor/base/Param.h>

#include <string>

namespace Zelvor
{
  // "TargetedDataExtraction:Scoring", ":Library", ":Calibration", ":Calibration:RTNormalization",
  // ":Calibration:MassIMCorrection", ":MRMMapping" and "Rescoring"; InvalidValue for any other name.
  Param workflowSectionDefaults(const std::string& section);
} // namespace Zelvor
