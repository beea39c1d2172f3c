// A linear correction of a library's ion mobilities, as a run's calibration finds it: applied where
// the run's extraction reads them, so the library stays as loaded for every run.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

namespace Zelvor
{
  struct IonMobilityCorrection
  {
    bool active = false;
    double slope = 1.0, intercept = 0.0;

    // The corrected value of a library ion mobility; negative values (none given) stay.
    double operator()(double im) const { return active && im >= 0 ? slope * im + intercept : im; }

    // Corrects the compounds' and transitions' ion mobilities of `library` in place.
    void applyTo(Glimra::LightTargetedExperiment& library) const
    {
      if (!active) return;
      for (auto& c : library.compounds) c.drift_time = (*this)(c.drift_time);
      for (auto& t : library.transitions) t.precursor_im = (*this)(t.precursor_im);
    }
  };
} // namespace Zelvor
