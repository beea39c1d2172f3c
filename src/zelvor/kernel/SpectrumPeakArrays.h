// A spectrum's m/z and intensities as two arrays, the form readers decode them in: a consumer that
// keeps them so takes them as they are instead of as peaks.
#pragma once

#include <vector>

namespace Zelvor
{
  class MSSpectrum;

  struct SpectrumPeakArrays
  {
    std::vector<double> mz;
    std::vector<double> intensity; // at the precision peaks hold (32 bits)
  };

  // Intensities rounded to the precision of a peak's, so that both forms hold the same values.
  void roundIntensitiesToPeakPrecision(SpectrumPeakArrays& peaks);

  // The spectrum's peaks as arrays (the spectrum keeps them).
  SpectrumPeakArrays peakArraysOf(const MSSpectrum& spectrum);

  // The arrays become the spectrum's peaks (whatever peaks it held are replaced).
  void movePeakArraysInto(MSSpectrum& spectrum, SpectrumPeakArrays&& peaks);

  // Sorts the arrays by m/z as MSSpectrum::sortByPosition sorts peaks (stable), together with the
  // spectrum's own data arrays, which run parallel to them.
  void sortPeakArraysByMZ(MSSpectrum& spectrum, SpectrumPeakArrays& peaks);
} // namespace Zelvor
