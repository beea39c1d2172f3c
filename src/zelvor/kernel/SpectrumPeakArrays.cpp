/*
 * Converts a spectrum's peaks to and from two parallel arrays of m/z and intensity, and sorts
 * those arrays by m/z. peakArraysOf and movePeakArraysInto are the two directions.
 * sortPeakArraysByMZ round-trips through the spectrum so that its own peak sort, ties and data
 * arrays included, decides the order.
 */
#include <zelvor/kernel/SpectrumPeakArrays.h>

#include <zelvor/kernel/MSSpectrum.h>

#include <algorithm>

namespace Zelvor
{
  void roundIntensitiesToPeakPrecision(SpectrumPeakArrays& peaks)
  {
    // Casting to the peak's intensity type and back to double drops the extra precision, so the
    // value equals what a peak built from it would hold.
    for (double& value : peaks.intensity) value = static_cast<Peak1D::IntensityType>(value);
  }

  SpectrumPeakArrays peakArraysOf(const MSSpectrum& spectrum)
  {
    SpectrumPeakArrays peaks;
    peaks.mz.reserve(spectrum.size());
    peaks.intensity.reserve(spectrum.size());
    for (const auto& peak : spectrum)
    {
      peaks.mz.push_back(peak.getMZ());
      peaks.intensity.push_back(peak.getIntensity());
    }
    return peaks;
  }

  void movePeakArraysInto(MSSpectrum& spectrum, SpectrumPeakArrays&& peaks)
  {
    const std::size_t n = peaks.mz.size();
    spectrum.erase(spectrum.begin(), spectrum.end());
    spectrum.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      // The count comes from mz; missing intensities become 0 and surplus intensities are dropped.
      spectrum.emplace_back(peaks.mz[i], i < peaks.intensity.size() ? static_cast<float>(peaks.intensity[i]) : 0.0f);
    }
    // Leaves the moved-from arrays empty.
    peaks = SpectrumPeakArrays();
  }

  void sortPeakArraysByMZ(MSSpectrum& spectrum, SpectrumPeakArrays& peaks)
  {
    // Already sorted arrays return at once, and the spectrum is left untouched.
    if (std::is_sorted(peaks.mz.begin(), peaks.mz.end())) return;
    // Rare: sorted as peaks, so that ties and the data arrays move exactly as they do there.
    movePeakArraysInto(spectrum, std::move(peaks));
    spectrum.sortByPosition();
    peaks = peakArraysOf(spectrum);
    // The peaks are removed again, so after an actual sort the arrays are their only holder.
    spectrum.erase(spectrum.begin(), spectrum.end());
  }
} // namespace Zelvor
