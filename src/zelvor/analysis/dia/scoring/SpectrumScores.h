// Scores of ions in the spectrum at a peak group's apex (the spectra added up around it): the
// mass error of each ion's peak, and the isotope scores: how well the peaks at the ion's
// isotopes (m/z + k 1.00335 / z, k < nr_isotopes) follow the averagine pattern of its mass, and
// whether the ion could itself be an isotope of a larger ion one isotope below it at any charge
// up to nr_charges.
#pragma once

#include <zelvor/analysis/dia/scoring/ScoreSettings.h>

#include <limits>
#include <vector>

namespace Zelvor
{
  // Peaks of one or several spectra, sorted by m/z.
  struct CombinedSpectrum
  {
    std::vector<double> mz, intensity;
  };

  class SpectrumScores
  {
  public:
    struct IonPeak
    {
      double mz_error_ppm = std::numeric_limits<double>::quiet_NaN(); // NaN: no peak in the window
      double intensity = 0.0;
    };

    // The ion's peak within the window: centroided, the most intense peak; profile, the
    // intensity-weighted m/z and the summed intensity of the window's points.
    static IonPeak peakAt(const CombinedSpectrum& spectrum, double mz, const SpectrumScoreSettings& settings);

    struct Isotopes
    {
      double correlation = 0.0; // intensity-weighted mean over the ions of the Pearson correlation
      double overlap = 0.0;     // intensity-weighted share of ions with a larger peak one isotope below
    };
    // Over ions with their charges (0 or less: 1) and weights; zeros without isotope peaks asked for.
    static Isotopes isotopes(const CombinedSpectrum& spectrum, const std::vector<double>& mz, const std::vector<int>& charge,
                             const std::vector<double>& weights, const SpectrumScoreSettings& settings);
  };
} // namespace Zelvor
