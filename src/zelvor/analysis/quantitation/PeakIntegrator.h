// Area of a chromatographic peak between two retention times.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/kernel/MSChromatogram.h>

namespace Zelvor
{
  class PeakIntegrator : public DefaultParamHandler
  {
  public:
    struct PeakArea
    {
      double area = 0.0;      // by 'integration_type'
      double height = 0.0;    // largest intensity in the range
      double apex_pos = 0.0;  // its retention time
    };

    PeakIntegrator();

    // Integrates the points with left <= RT <= right: "intensity_sum" adds the intensities, "trapezoid" applies the
    // trapezoidal rule, "simpson" Simpson's rule for unequal spacing (trapezoid for the last interval of an odd
    // count). Throws IllegalArgument when left > right.
    PeakArea integratePeak(const MSChromatogram& chromatogram, double left, double right) const;
  };
} // namespace Zelvor
