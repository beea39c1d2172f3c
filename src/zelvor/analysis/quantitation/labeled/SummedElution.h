// A channel's isotope traces summed over an elution peak, for signals so close to the intensity floor that
// single spectra show only one or two of its isotopes.
#pragma once

#include <zelvor/analysis/quantitation/labeled/ChannelMeasurement.h>

#include <cstddef>
#include <vector>

namespace Zelvor
{
  struct SummedElution
  {
    std::vector<double> isotopes; // per isotope, the intensities summed over the spectra
    double total = 0.0;           // the sum over all isotopes
    std::size_t spectra = 0;      // spectra with a peak of any isotope
    double rt = 0.0;              // intensity-weighted mean retention time
    double rt_spread = 0.0;       // intensity-weighted standard deviation of the retention time
  };

  // The traces summed over spectra first..last (inclusive); rts holds the retention time of every spectrum.
  SummedElution sumElution(const IsotopeTraces& traces, const std::vector<double>& rts, std::size_t first, std::size_t last);
} // namespace Zelvor
