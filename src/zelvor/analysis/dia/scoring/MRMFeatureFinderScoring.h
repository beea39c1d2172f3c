// Settings of the peak-group picking and scoring of extracted ion chromatograms: the
// chromatogram peak picker, the transition-group picker, the elution-model fit and the
// switches of the single scores. The tree is what the DIA extraction reads its scoring
// settings from.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

namespace Zelvor
{
  class MRMFeatureFinderScoring : public DefaultParamHandler
  {
  public:
    MRMFeatureFinderScoring();

    // The defaults with the peak-picking settings that the DIA workflow tools share (first five
    // peak groups, RT factor 100, mutual-information scores, recalculated peaks without quality
    // or shape metrics, Savitzky-Golay smoothing, corrected signal-to-noise).
    static Param workflowDefaults();
  };
} // namespace Zelvor
