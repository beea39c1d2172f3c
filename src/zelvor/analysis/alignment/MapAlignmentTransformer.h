// Applies a retention-time transformation to the data of a run.
#pragma once

namespace Zelvor
{
  class ConsensusMap;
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

    // Transforms the retention time of every consensus feature, of its handles, and of every identification
    // (of the features and unassigned); with `store_original_rt` features and identifications keep their former
    // time as "original_RT" (an earlier value is kept). A transformation that gives a retention time that is not
    // finite throws IllegalArgument and leaves the map unchanged.
    static void transformRetentionTimes(ConsensusMap& map, const TransformationDescription& transformation,
                                        bool store_original_rt = false);
  };
} // namespace Zelvor
