// The spectra of one DIA isolation window (or the MS1 spectra of a run) with the window's
// m/z bounds and, for diaPASEF, its ion-mobility bounds.
#pragma once

#include <zelvor/kernel/ISpectrumAccess.h>

namespace Glimra
{
  struct SwathMap
  {
    SpectrumAccessPtr sptr;
    double lower = 0.0;
    double upper = 0.0;
    double center = 0.0;
    double imLower = -1.0; // negative: no ion-mobility bound
    double imUpper = -1.0;
    bool ms1 = false;

    SwathMap() = default;
    SwathMap(double mz_start, double mz_end, double mz_center, bool is_ms1)
      : lower(mz_start), upper(mz_end), center(mz_center), ms1(is_ms1)
    {
    }
    SwathMap(double mz_start, double mz_end, double mz_center, double im_lower, double im_upper, bool is_ms1)
      : lower(mz_start), upper(mz_end), center(mz_center), imLower(im_lower), imUpper(im_upper), ms1(is_ms1)
    {
    }

    // Same window (m/z and ion-mobility bounds and MS1 flag), whatever the spectra.
    bool isEqual(const SwathMap& other) const
    {
      return lower == other.lower && upper == other.upper && center == other.center && imLower == other.imLower &&
             imUpper == other.imUpper && ms1 == other.ms1;
    }
  };
} // namespace Glimra
