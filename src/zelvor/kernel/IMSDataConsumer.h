// The streaming sink for spectra and chromatograms. Readers call setExperimentalSettings and
// setExpectedSize first, then consumeSpectrum / consumeChromatogram for each element in file order.
// A consumer may modify the element it is handed; the reader discards it afterwards.
#pragma once

#include <zelvor/kernel/SpectrumPeakArrays.h>

#include <cstddef>

namespace Zelvor
{
  class ExperimentalSettings;
  class MSSpectrum;
  class MSChromatogram;

  namespace Interfaces
  {
    class IMSDataConsumer
    {
    public:
      virtual ~IMSDataConsumer() = default;
      virtual void consumeSpectrum(MSSpectrum& spectrum) = 0;
      virtual void consumeChromatogram(MSChromatogram& chromatogram) = 0;
      // Numbers announced by the source; they may be wrong (writers correct them at the end).
      virtual void setExpectedSize(std::size_t expected_spectra, std::size_t expected_chromatograms) = 0;
      virtual void setExperimentalSettings(const ExperimentalSettings& settings) = 0;

      // A consumer that keeps m/z and intensities as two arrays says so: a reader that decodes them
      // so may then hand them over through consumeSpectrumArrays, with the spectrum's peaks empty.
      virtual bool takesPeakArrays() const { return false; }
      // By default the arrays become the spectrum's peaks and consumeSpectrum gets it.
      virtual void consumeSpectrumArrays(MSSpectrum& spectrum, SpectrumPeakArrays&& peaks);
    };
  } // namespace Interfaces
} // namespace Zelvor
