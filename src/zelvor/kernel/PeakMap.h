// The raw peaks (RT, m/z, ion mobility, intensity) cut from the spectra of one SWATH map at one
// extraction coordinate, with the windows that were applied.
#pragma once

#include <zelvor/kernel/ExtractionCoordinates.h>

#include <vector>

namespace Zelvor
{
  struct PeakMap
  {
    ExtractionCoordinates coordinates;
    double mz_window_lower = 0.0; // the m/z bounds that were used
    double mz_window_upper = 0.0;
    bool im_filtered = false; // whether the ion-mobility window below was applied
    double im_window_lower = -1.0;
    double im_window_upper = -1.0;
    // One entry per peak, ordered by spectrum (RT), then m/z. `im` is empty when the spectra
    // carry no ion-mobility array.
    std::vector<double> rt, mz, im, intensity;

    bool empty() const { return intensity.empty(); }
  };
} // namespace Zelvor
