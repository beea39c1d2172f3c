// The spectrum scores of one peak group, read from the spectra at its apex (ApexSpectra.h):
// every fragment's mass error and intensity and the fragments' isotope scores from the MS2
// map; the precursor's mass error and isotope scores from the MS1 map.
#pragma once

#include <zelvor/analysis/dia/extraction/ApexSpectra.h>
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>

namespace Zelvor
{
  class ApexSpectrumScoring
  {
  public:
    struct Ions
    {
      std::vector<int> fragment_charges;
      std::vector<double> further_mz; // other ions looked up in the returned spectrum (identifying transitions)
      double precursor_mz = 0.0; // corrected
      ApexSpectra::MobilityWindow ms2_mobility, ms1_mobility;
    };

    // The combined spectra of a peak group; reused from one peak group to the next.
    struct Spectra
    {
      CombinedSpectrum fragments, precursor;
    };

    // Fills apex_mz_error_ppm, apex_peak_intensity, ms1_apex_ppm and the spectrum score maps of
    // `traces` (fragment_mz are the ions looked up); `spectra.fragments` is left holding the
    // combined MS2 spectrum for further ions of the peak group. Without `ms1` the precursor's
    // fields stay empty.
    static void fill(FeatureScorer::AssayTraces& traces, const Ions& ions, double apex_rt,
                     const SpectrumScoreSettings& settings, Glimra::ISpectrumAccess& ms2, Glimra::ISpectrumAccess* ms1,
                     Spectra& spectra);
  };
} // namespace Zelvor
