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

  // How the spectra around a peak group's apex are combined and searched. A default-constructed
  // one holds the declared defaults (ScoringDefaults).
  struct SpectrumScoreSettings
  {
    SpectrumScoreSettings();

    double window;          // full m/z window around an ion (Th or ppm)
    bool ppm;
    bool centroided;        // centroided: the most intense peak; profile: the window's centroid
    int nr_isotopes;        // isotope peaks compared with the averagine pattern (0: no isotope scores)
    int nr_charges;         // charges tried when looking for an ion this one could be an isotope of
    int add_up_spectra;     // spectra nearest to the apex combined
    bool resample;          // combined on an m/z grid of `spacing` (else the peaks are pooled)
    double spacing;         // Th
    double im_extra_drift;  // added on either side of the ion-mobility window (1/K0)

    // Half of the m/z window at `mz`.
    double halfWindow(double mz) const { return ppm ? mz * window * 0.5e-6 : window / 2.0; }

    bool operator==(const SpectrumScoreSettings&) const = default;

  private:
    friend struct ScoreSettings;
    struct Unread
    {
    };
    explicit SpectrumScoreSettings(Unread) {}
  };

  // Every field is a key of the scoring tree; a default-constructed ScoreSettings holds the
  // declared defaults (ScoringDefaults).
  struct ScoreSettings
  {
    ScoreSettings();

    // Scores:use_* switches (a score that needs input, such as precursor traces or mobilograms,
    // appears only where the input is there).
    bool shape, coelution, rt, library, intensity, nr_peaks;
    bool total_xic, total_mi, sn, mi, dia;
    bool ms1_correlation, ms1_fullscan, ms1_mi;
    bool uis, peak_shape_metrics, ion_mobility, elution_model;

    bool compute_total_mi;          // TransitionGroupPicker:compute_total_mi: the TOTAL_MI value, without the score
    double rt_normalization_factor; // the normalized RT deviation is divided by it
    double quantification_cutoff;   // trace points below it add nothing to the areas
    bool single_transition;         // scoring_model "single_transition": no scores between fragments
    double uis_threshold_sn;        // identifying transitions below either threshold are not reported
    double uis_threshold_peak_area;
    int elution_model_max_iteration;
    SpectrumScoreSettings spectrum;

    // From a complete scoring tree (ScoringDefaults' keys); a missing key is an error,
    // a yes/no key other than "true" or "false" too.
    static ScoreSettings fromParam(const Param& scoring);

    // Whether the score of this name (at any level) is kept: false for the scores of a switch
    // that is off and, with the single-transition model, for the scores between fragments.
    bool keeps(const std::string& score) const;

    // Removes the scores that are not kept from every level of the record.
    void removeUnkept(GRZFeatureRecord& record) const;
    void removeUnkept(GRZScoreMap& scores) const;

    bool operator==(const ScoreSettings&) const = default;

  private:
    struct Unread
    {
    };
    explicit ScoreSettings(Unread) : spectrum(SpectrumScoreSettings::Unread{}) {}
  };
} // namespace Zelvor
