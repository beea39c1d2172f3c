// Tolerances by which chromatograms are matched to the transitions of a library: a
// chromatogram belongs to the transition whose precursor and product m/z lie within the
// tolerances of its own.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/base/DefaultParamHandler.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class MRMMapping : public DefaultParamHandler
  {
  public:
    MRMMapping();

    struct ChromatogramKey
    {
      std::string native_id;
      double precursor_mz = 0.0;
      double product_mz = 0.0;
    };

    // For every library transition the index of its chromatogram, or -1. A chromatogram goes to
    // the nearest transition within both tolerances (sum of the two m/z distances), or, with
    // map_multiple_assays, to every transition within them; a transition matched by several
    // chromatograms keeps the nearest. With error_on_unmapped a chromatogram without a
    // transition throws IllegalArgument; otherwise it is left out. `mapping` holds the
    // parameters above (missing ones take their defaults).
    static std::vector<int> mapChromatograms(const std::vector<ChromatogramKey>& chromatograms,
                                             const Glimra::LightTargetedExperiment& library, const Param& mapping);
  };
} // namespace Zelvor
