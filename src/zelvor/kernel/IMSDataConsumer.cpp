/*
 * Default hand-over of decoded arrays: they are moved into the spectrum's peaks, and
 * consumeSpectrum then receives the spectrum as usual.
 */
#include <zelvor/kernel/IMSDataConsumer.h>

#include <zelvor/kernel/MSSpectrum.h>

namespace Zelvor::Interfaces
{
  void IMSDataConsumer::consumeSpectrumArrays(MSSpectrum& spectrum, SpectrumPeakArrays&& peaks)
  {
    movePeakArraysInto(spectrum, std::move(peaks));
    consumeSpectrum(spectrum);
  }
} // namespace Zelvor::Interfaces
