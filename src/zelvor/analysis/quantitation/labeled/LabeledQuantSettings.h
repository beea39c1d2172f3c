// Tolerances and thresholds shared by the measurement steps of the MS1-label workflow.
#pragma once

#include <cstddef>

namespace Zelvor
{
  class Param;

  struct LabeledQuantSettings
  {
    double mz_tolerance = 6.0;      // multiplet detection m/z tolerance
    bool mz_in_ppm = true;
    int max_isotope_index = 5;      // upper bound of the isotopes per peptide, minus one
    double rt_typical = 40.0;       // typical elution width in seconds
    double averagine_similarity = 0.4;
    double peptide_similarity = 0.5;
    double id_rt_tolerance = 5.0;   // identification mapping: seconds beyond an elution region
    double id_mz_tolerance = 20.0;
    bool id_mz_in_ppm = true;
    double requantify_min_correlation = 0.5;
    double requantify_correlation_ratio = 0.3;

    // From the detection parameters ("mz_tolerance", "mz_unit", "isotopes_per_peptide", "rt_typical",
    // "averagine_similarity", "peptide_similarity") and the identification mapping parameters
    // ("rt_tolerance", "mz_tolerance", "mz_measure"), both without section prefix.
    static LabeledQuantSettings fromParameters(const Param& detection, const Param& id_mapping);
    // From the defaults of the multiplet detection and of the identification mapping.
    static LabeledQuantSettings defaults();

    // The detection's m/z tolerance in Th at this m/z.
    double mzToleranceTh(double mz) const { return mz_in_ppm ? mz_tolerance * mz * 1e-6 : mz_tolerance; }
    // The identification mapping's m/z tolerance in Th at this m/z.
    double idMzToleranceTh(double mz) const { return id_mz_in_ppm ? id_mz_tolerance * mz * 1e-6 : id_mz_tolerance; }
  };
} // namespace Zelvor
