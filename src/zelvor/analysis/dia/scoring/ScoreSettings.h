// The scoring tree's settings that decide which scores of a peak group are computed and kept,
// and how: the Scores:use_* switches (a switched-off score leaves no column in the working file,
// so the rescoring never sees it), the spectrum-score settings (DIAScoring:*, the spectra added
// up around the apex) and the settings of single scores.
#pragma once

#include <zelvor/format/grz/GRZRecords.h>

#include <string>

namespace Zelvor
{
  class Param;

  // How the spectra around a peak group's apex are combined and searched.
  struct SpectrumScoreSettings
  {
    double window = 0.05;       // full m/z window around an ion (Th or ppm)
    bool ppm = false;
    bool centroided = false;    // centroided: the most intense peak; profile: the window's centroid
    int nr_isotopes = 4;        // isotope peaks compared with the averagine pattern (0: no isotope scores)
    int nr_charges = 4;         // charges tried when looking for an ion this one could be an isotope of
    int add_up_spectra = 1;     // spectra nearest to the apex combined
    bool resample = false;      // combined on an m/z grid of `spacing` (else the peaks are pooled)
    double spacing = 0.005;     // Th
    double im_extra_drift = 0.0; // added on either side of the ion-mobility window (1/K0)

    // Half of the m/z window at `mz`.
    double halfWindow(double mz) const { return ppm ? mz * window * 0.5e-6 : window / 2.0; }
  };

  struct ScoreSettings
  {
    // Scores:use_* switches; by default the scores that cost little are on (those that need
    // input, such as precursor traces or mobilograms, appear only where the input is there).
    bool shape = true, coelution = true, rt = true, library = true, intensity = true, nr_peaks = true;
    bool total_xic = true, total_mi = false, sn = true, mi = false, dia = true;
    bool ms1_correlation = true, ms1_fullscan = true, ms1_mi = false;
    bool uis = false, peak_shape_metrics = false, ion_mobility = true, elution_model = false;

    bool compute_total_mi = false;        // TransitionGroupPicker:compute_total_mi: the TOTAL_MI value, without the score
    double rt_normalization_factor = 1.0; // the normalized RT deviation is divided by it
    double quantification_cutoff = 0.0;   // trace points below it add nothing to the areas
    bool single_transition = false;       // scoring_model "single_transition": no scores between fragments
    double uis_threshold_sn = -1.0;       // identifying transitions below either threshold are not reported
    double uis_threshold_peak_area = 0.0;
    int elution_model_max_iteration = 10;
    SpectrumScoreSettings spectrum;

    // From a complete scoring tree (MRMFeatureFinderScoring's keys); a missing key is an error,
    // a yes/no key other than "true" or "false" too.
    static ScoreSettings fromParam(const Param& scoring);

    // Whether the score of this name (at any level) is kept: false for the scores of a switch
    // that is off and, with the single-transition model, for the scores between fragments.
    bool keeps(const std::string& score) const;

    // Removes the scores that are not kept from every level of the record.
    void removeUnkept(GRZFeatureRecord& record) const;
    void removeUnkept(GRZScoreMap& scores) const;
  };
} // namespace Zelvor
