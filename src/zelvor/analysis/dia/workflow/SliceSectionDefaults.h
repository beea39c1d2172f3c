// Default trees of the subsections of the targeted map slicer's parameters ("Library", "Calibration",
// "Calibration:RTNormalization", "Calibration:MassIMCorrection", "MRMMapping") and the scoring its
// RT calibration uses.
#pragma once

#include <zelvor/base/Param.h>

#include <string>

namespace Zelvor
{
  // InvalidValue for any other section name.
  Param sliceSectionDefaults(const std::string& section);
  // The peak-group scoring of the calibrants: the workflow's, without ion-mobility scores.
  Param calibrationScoringDefaults(bool use_ms1_ion_mobility);
} // namespace Zelvor
