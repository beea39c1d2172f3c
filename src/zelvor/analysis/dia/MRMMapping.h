// Tolerances by which chromatograms are matched to the transitions of a library: a
// chromatogram belongs to the transition whose precursor and product m/z lie within the
// tolerances of its own.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

namespace Zelvor
{
  class MRMMapping : public DefaultParamHandler
  {
  public:
    MRMMapping();
  };
} // namespace Zelvor
