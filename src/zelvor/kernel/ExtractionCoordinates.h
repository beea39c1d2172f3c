// Where a peak map or chromatogram is cut from a SWATH map: the target m/z, the RT range and
// the ion-mobility centre of one transition (MS2) or one precursor isotope (MS1).
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class TransformationDescription;

  struct ExtractionCoordinates
  {
    std::string id;            // transition id, or for MS1 "<compound id>_Precursor_i<isotope>"
    std::string precursor_id;  // compound id
    std::string transition_id; // empty for MS1
    int isotope = -1;          // MS1: isotope index from 0; -1 for MS2
    double mz = 0.0;           // target m/z
    double precursor_mz = 0.0;
    double rt_start = -1.0;    // RT range; whole run when rt_end <= rt_start
    double rt_end = -1.0;
    double ion_mobility = -1.0; // negative: none
    bool decoy = false;

    bool wholeRun() const { return rt_end <= rt_start; }

    // One coordinate per transition (MS2) or per compound and isotope 0..isotopes (MS1), in list
    // order. The RT range is library RT -/+ rt_window / 2 for a positive window, else the whole run.
    // Isotope i lies at precursor m/z + i * (13C - 12C mass difference) / charge (charge 1 when unknown).
    static std::vector<ExtractionCoordinates> prepare(const Glimra::LightTargetedExperiment& list,
                                                      double rt_window, bool ms1, int isotopes);

    // The same, with the RT range in the run's time: for a positive rt_window the range is
    // [to_run(library RT) - h, to_run(library RT) + h], h = (rt_window + extra_rt_window) / 2;
    // a non-positive rt_window extracts the whole run.
    static std::vector<ExtractionCoordinates> prepareInRunTime(const Glimra::LightTargetedExperiment& list,
                                                               const TransformationDescription& to_run,
                                                               double rt_window, double extra_rt_window, bool ms1,
                                                               int isotopes);
  };
} // namespace Zelvor
