// Applies a retention-time transformation to the data of a run.
#pragma once

namespace Zelvor
{
  class MSExperiment;
  class TransformationDescription;

  class MapAlignmentTransformer
  {
  public:
    // Transforms the retention time of every spectrum and of every chromatogram peak.
    // With `store_original_rt` each spectrum keeps its former time as the meta value "original_RT"
    // (a value already there from an earlier transformation is kept).
    static void transformRetentionTimes(MSExperiment& experiment, const TransformationDescription& transformation,
                                        bool store_original_rt = false);
  };
} // namespace Zelvor
