// Cuts peak maps out of the spectra of one SWATH map: for every extraction coordinate the raw
// peaks (RT, m/z, ion mobility, intensity) inside its m/z window, its RT range and, when an
// ion-mobility window is given, its ion-mobility window.
#pragma once

#include <zelvor/kernel/PeakMap.h>
#include <zelvor/kernel/ISpectrumAccess.h>

#include <string>
#include <vector>

namespace Zelvor
{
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
