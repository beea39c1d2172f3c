// Cuts peak maps out of the spectra of one SWATH map: for every extraction coordinate the raw
// peaks (RT, m/z, ion mobility, intensity) inside its m/z window, its RT range and, when an
// ion-mobility window is given, its ion-mobility window.
#pragma once

#include <zelvor/analysis/dia/ExtractionCoordinates.h>
#include <zelvor/analysis/dia/ISpectrumAccess.h>

#include <string>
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

  class PeakMapExtractor
  {
  public:
    // One peak map per coordinate, in coordinate order (empty maps included). The m/z window is
    // the full width in Th or ppm (of the target m/z); a positive ion-mobility window is the full
    // width around the coordinate's ion mobility (applied only when the coordinate has one and
    // the spectra carry ion mobility). Only the "tophat" function exists: IllegalArgument otherwise.
    void extractPeakMaps(Glimra::ISpectrumAccess& access, std::vector<PeakMap>& maps,
                         const std::vector<ExtractionCoordinates>& coordinates, double mz_extraction_window, bool ppm,
                         double im_extraction_window, const std::string& extraction_function) const;
  };
} // namespace Zelvor
