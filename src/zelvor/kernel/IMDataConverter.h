// Conversions between the two ion-mobility forms of spectra: concatenated (one spectrum per
// frame, one ion-mobility value per peak in a float data array) and per frame (one spectrum per
// ion-mobility value, carried as the spectrum's drift time).
#pragma once

#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <utility>
#include <vector>

namespace Zelvor
{
  class IMDataConverter
  {
  public:
    // One spectrum per distinct ion-mobility value of a concatenated spectrum, in increasing
    // ion mobility; each keeps the settings of the frame, gets the value as its drift time
    // (with the array's unit) and its peaks sorted by m/z. Other per-peak arrays are dropped.
    // A spectrum without ion-mobility array comes back unchanged as the only element.
    static std::vector<MSSpectrum> splitByIonMobility(const MSSpectrum& frame);

    // The reverse: the peaks of all spectra in one spectrum (settings, RT and MS level of the
    // first), each peak with its spectrum's drift time in the ion-mobility array; sorted by m/z.
    // Throws IllegalArgument for an empty list or spectra whose drift-time units differ.
    static MSSpectrum concatenate(const std::vector<MSSpectrum>& spectra);

    // The spectra of a run grouped by FAIMS compensation voltage (spectra whose drift-time unit is the
    // compensation voltage), groups in order of first appearance, spectra in run order; spectra without a
    // voltage form one group with the voltage NaN. The run's spectra are moved out; each group keeps the
    // run settings.
    static std::vector<std::pair<double, MSExperiment>> splitByFAIMSCV(MSExperiment&& run);
  };
} // namespace Zelvor
