/*
 * Builds the option set of MRMFeatureFinderScoring with its defaults, value ranges and allowed
 * strings, and derives a workflow preset from it. The constructor registers everything on
 * defaults_ in groups named by key prefix: general reporting and spectrum options, the
 * transition-group picker, its chromatogram peak picker, the DIA spectrum scores, the EMG fit and
 * the Scores:use_* switches. Boolean options all go through the local flag helper.
 * workflowDefaults builds a fresh instance, takes its defaults and overrides a chosen subset of
 * them.
 */
#include <zelvor/analysis/dia/scoring/MRMFeatureFinderScoring.h>

#include <string>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // The only two strings a boolean option accepts. flag attaches them as the valid strings of
    // every key it registers, so any other spelling is outside the allowed set.
    const std::vector<std::string> YES_NO = {"true", "false"};

    // Stores a boolean as the string "true" or "false" rather than as a bool, then limits the key
    // to YES_NO. The tags default to none, so an option is marked advanced only when the call
    // passes {"advanced"}.
    void flag(Param& p, const std::string& key, bool value, const std::string& description,
              const std::vector<std::string>& tags = {})
    {
      p.setValue(key, value ? "true" : "false", description, tags);
      p.setValidStrings(key, YES_NO);
    }
  } // namespace

  // Every default is set on defaults_. A colon in a key only groups options by prefix, such as
  // TransitionGroupPicker: or Scores:.
  MRMFeatureFinderScoring::MRMFeatureFinderScoring() : DefaultParamHandler("MRMFeatureFinderScoring")
  {
    Param& d = defaults_;
    d.setValue("stop_report_after_feature", -1, "Report at most this many peak groups per assay (-1: all).");
    // The window is the full width: 600 s searches from 300 s before to 300 s after the expected
    // RT. The sentinel -1 removes the limit.
    d.setValue("rt_extraction_window", -1.0,
               "Only look for peak groups within this RT window (full width, seconds) around the expected RT "
               "(-1: everywhere).");
    // norm_rt_score is the deviation in library RT divided by this factor. A deviation of 5 iRT
    // scores 0.05 with factor 100, but stays 5 with the default 1.0.
    d.setValue("rt_normalization_factor", 1.0,
               "Width of the normalized RT space (e.g. 100 for iRT); the normalized RT deviation score is divided by it.");
    // Only points at or above the cutoff count. With the default of 0.0 and the minimum of 0.0 set
    // next, no non-negative point is dropped.
    d.setValue("quantification_cutoff", 0.0, "Ignore trace intensities below this value for quantification (peak-group and transition areas and apex intensities).",
               {"advanced"});
    d.setMinFloat("quantification_cutoff", 0.0);
    d.setValue("spectrum_addition_method", "simple", "How the spectra around the apex are combined for the spectrum scores: their peaks pooled ('simple') or summed on an m/z grid ('resample').",
               {"advanced"});
    d.setValidStrings("spectrum_addition_method", {"simple", "resample"});
    // The minimum of 1 means at least one spectrum is always used. A value of 3 adds up the three
    // spectra nearest to the apex.
    d.setValue("add_up_spectra", 1, "Number of spectra nearest to the apex added up for the spectrum scores.", {"advanced"});
    d.setMinInt("add_up_spectra", 1);
    d.setValue("spacing_for_spectra_resampling", 0.005, "m/z grid spacing (Th) when the spectra are resampled.", {"advanced"});
    d.setMinFloat("spacing_for_spectra_resampling", 0.0);
    // Both thresholds default to 0, so a transition with a non-negative S/N and area never falls
    // below them and is never marked NOT_REPORTED (-1).
    d.setValue("uis_threshold_sn", 0, "Identifying transitions whose apex signal-to-noise ratio is below this are not reported.", {"advanced"});
    d.setValue("uis_threshold_peak_area", 0, "Identifying transitions whose peak area is below this are not reported.", {"advanced"});
    // 'single_transition' drops the xcorr_*, library_*, mi_score*, total_mi_score and im_xcorr_*
    // scores. These need fragment pairs or a library pattern.
    d.setValue("scoring_model", "default", "Scoring model: 'single_transition' for assays of one transition leaves out the scores between fragments and against the library pattern.", {"advanced"});
    d.setValidStrings("scoring_model", {"default", "single_transition"});
    // The value is added on each side: 0.2 widens a window by 0.4 in all.
    d.setValue("im_extra_drift", 0.0, "Extra ion mobility added on either side of the extraction window for the spectrum scores.",
               {"advanced"});
    d.setMinFloat("im_extra_drift", 0.0);
    flag(d, "use_ms1_ion_mobility", true, "Use the ion mobility window for precursor (MS1) spectra too.",
         {"advanced"});

    // Transition-group picker: finds peaks per chromatogram, merges them into peak groups.
    d.setValue("TransitionGroupPicker:stop_after_feature", -1, "Stop after this many peak groups (-1: all).");
    // A ratio of 0.0001 against a most intense group of area 1e6 stops the picker at groups below
    // 100.
    d.setValue("TransitionGroupPicker:stop_after_intensity_ratio", 0.0001,
               "Stop when a peak group is below this ratio of the most intense one.");
    // A negative value disables the limit. workflowDefaults uses this by setting -1.0.
    d.setValue("TransitionGroupPicker:min_peak_width", 0.001,
               "Minimal peak width (s); narrower peak groups are dropped (negative: no limit).");
    d.setValue("TransitionGroupPicker:peak_integration", "original", "Integrate over the raw or the smoothed trace.");
    d.setValidStrings("TransitionGroupPicker:peak_integration", {"original", "smoothed"});
    // With border intensities 10 and 30 over 5 points, 'original' subtracts 5 × 20 = 100. 'exact'
    // subtracts the area under the line from 10 to 30 instead.
    d.setValue("TransitionGroupPicker:background_subtraction", "none",
               "Background taken off the integrated area: none, the border points' mean per point ('original'), or the "
               "straight line between the border points ('exact').");
    d.setValidStrings("TransitionGroupPicker:background_subtraction", {"none", "original", "exact"});
    flag(d, "TransitionGroupPicker:recalculate_peaks", false,
         "Recompute the borders of chromatograms whose borders stray from the consensus.");
    flag(d, "TransitionGroupPicker:use_precursors", false, "Use precursor traces to find peak groups.");
    flag(d, "TransitionGroupPicker:use_consensus", true, "Use the consensus borders for every chromatogram.");
    // A border whose deviation has a z-score above this value is recomputed. Lowering the value
    // recomputes more chromatograms.
    d.setValue("TransitionGroupPicker:recalculate_peaks_max_z", 1.0,
               "z-score of a border's deviation above which its borders are recomputed.");
    d.setMinFloat("TransitionGroupPicker:recalculate_peaks_max_z", 0.0);
    d.setValue("TransitionGroupPicker:minimal_quality", -10000.0,
               "Minimal peak-group quality (when compute_peak_quality is on).");
    // A group spanning 100 to 130 s is searched for each chromatogram's own peak from 85 to 145 s.
    d.setValue("TransitionGroupPicker:resample_boundary", 15.0,
               "RT padding (s) around a peak group's borders within which each chromatogram's own peak is sought.");
    flag(d, "TransitionGroupPicker:compute_peak_quality", false, "Compute a quality value of each peak group.");
    flag(d, "TransitionGroupPicker:compute_peak_shape_metrics", false,
         "Compute peak-shape metrics (widths at 5, 10, 50 %, tailing, asymmetry).");
    // Separate from Scores:use_total_mi_score. Per FeatureScorer.h, this switch alone fills
    // TOTAL_MI, while the score switch controls total_mi_score.
    flag(d, "TransitionGroupPicker:compute_total_mi", false, "Compute the total mutual information.", {"advanced"});
    d.setValue("TransitionGroupPicker:boundary_selection_method", "largest",
               "Peak-group borders from the largest peak (of the summed traces) or from the widest single-chromatogram "
               "peak.", {"advanced"});
    d.setValidStrings("TransitionGroupPicker:boundary_selection_method", {"largest", "widest"});

    // Chromatogram peak picker.
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:sgolay_frame_length", 15,
               "Savitzky-Golay frame length (points, odd).");
    // A frame of 3 is the smallest odd frame with a point on each side of the centre. The default
    // 15 and the workflow's 11 are both odd.
    d.setMinInt("TransitionGroupPicker:PeakPickerChromatogram:sgolay_frame_length", 3);
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:sgolay_polynomial_order", 3,
               "Savitzky-Golay polynomial order.");
    d.setMinInt("TransitionGroupPicker:PeakPickerChromatogram:sgolay_polynomial_order", 1);
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:gauss_width", 50.0, "Gaussian smoothing width (s).");
    d.setMinFloat("TransitionGroupPicker:PeakPickerChromatogram:gauss_width", 0.0);
    // use_gauss is on by default, so gauss_width (50 s) smooths instead of the Savitzky-Golay
    // settings. The workflow preset turns it off.
    flag(d, "TransitionGroupPicker:PeakPickerChromatogram:use_gauss", true,
         "Smooth with a Gaussian instead of Savitzky-Golay.");
    // The workflow preset sets -1.0, which estimates the width from the data.
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:peak_width", 40.0,
               "Expected peak width (s); negative: estimated from the data.");
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:signal_to_noise", 1.0,
               "Minimal signal-to-noise ratio of a peak apex.");
    d.setMinFloat("TransitionGroupPicker:PeakPickerChromatogram:signal_to_noise", 0.0);
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:sn_win_len", 1000.0, "Signal-to-noise window (s).");
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:sn_bin_count", 30, "Signal-to-noise histogram bins.");
    flag(d, "TransitionGroupPicker:PeakPickerChromatogram:write_sn_log_messages", false,
         "Log signal-to-noise estimation problems.");
    flag(d, "TransitionGroupPicker:PeakPickerChromatogram:remove_overlapping_peaks", false,
         "Remove peaks that overlap a more intense one.");
    // 'corrected' ends a peak at the smoothed trace's minima. 'legacy' ends it where the trace
    // meets zero.
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:method", "corrected",
               "Peak borders: at the smoothed trace's minima ('corrected') or where it meets zero ('legacy').");
    d.setValidStrings("TransitionGroupPicker:PeakPickerChromatogram:method", {"legacy", "corrected"});
    d.setValue("TransitionGroupPicker:PeakPickerChromatogram:stop_after_feature", -1,
               "Stop after this many peaks (-1: all).");

    // DIA spectrum scores.
    d.setValue("DIAScoring:dia_extraction_window", 0.05, "m/z window (full width) around an ion in the apex spectrum for the spectrum scores (Th or ppm).");
    // The window is the full width: 0.05 Th takes ±0.025 Th around the ion. In ppm, 20 ppm at m/z
    // 500 is 0.01 Th in all.
    d.setMinFloat("DIAScoring:dia_extraction_window", 0.0);
    d.setValue("DIAScoring:dia_extraction_unit", "Th", "Unit of the spectrum-score m/z window.");
    d.setValidStrings("DIAScoring:dia_extraction_unit", {"Th", "ppm"});
    flag(d, "DIAScoring:dia_centroided", false, "Spectra are centroided: an ion is its window's most intense peak (else the window's intensity-weighted centroid).");
    // 0 turns the isotope scores off. That is why the minimum is 0 here, while dia_nr_charges
    // below needs at least 1.
    d.setValue("DIAScoring:dia_nr_isotopes", 4, "Isotope peaks compared with the averagine pattern in the isotope scores (0: no isotope scores).");
    d.setMinInt("DIAScoring:dia_nr_isotopes", 0);
    d.setValue("DIAScoring:dia_nr_charges", 4, "Charges tried when checking whether an ion is the isotope of another one.");
    d.setMinInt("DIAScoring:dia_nr_charges", 1);

    // Elution-model fit.
    d.setValue("EMGScoring:max_iteration", 100, "Maximal iterations of the elution-model (EMG) least-squares fit.");
    // The minimum of 1 guarantees the fit gets at least one iteration.
    d.setMinInt("EMGScoring:max_iteration", 1);
    d.setValue("EMGScoring:interpolation_step", 0.2, "Interpolation step of the fitted model (s).");
    d.setValue("EMGScoring:tolerance_stdev_bounding_box", 3.0, "Bounding box of the model in standard deviations.");
    d.setValue("EMGScoring:deltaAbsError", 0.0001, "Absolute error at which the fit stops.");
    d.setValue("EMGScoring:statistics:mean", 1.0, "Start value of the mean.");
    d.setValue("EMGScoring:statistics:variance", 1.0, "Start value of the variance.");

    // Switches of the single scores.
    flag(d, "Scores:use_shape_score", true, "Shape scores: best cross-correlation of the fragment traces (xcorr_shape, xcorr_shape_weighted).");
    flag(d, "Scores:use_coelution_score", true, "Co-elution scores: lag of the best cross-correlation of the fragment traces (xcorr_coelution, xcorr_coelution_weighted).");
    flag(d, "Scores:use_rt_score", true, "Retention-time deviation scores (norm_rt_score, rt_deviation).");
    flag(d, "Scores:use_library_score", true, "Library scores: fragment areas against the library intensities (library_corr, library_rmsd, library_dotprod, library_manhattan).");
    flag(d, "Scores:use_intensity_score", true, "Intensity scores: peak-group area over the traces' total signal (intensity_score; per transition log_intensity).");
    flag(d, "Scores:use_nr_peaks_score", true, "Number of fragments with a peak in the apex spectrum (nr_peaks).");
    flag(d, "Scores:use_total_xic_score", true, "Total XIC score: log of the fragment traces' total signal in the RT window (total_xic).");
    // Eight switches are off by default: total_mi, mi, the three ms1_* scores, uis, peak-shape
    // metrics and ion mobility. workflowDefaults turns on only mi_score and ms1_mi.
    flag(d, "Scores:use_total_mi_score", false, "Total mutual-information score: mean mutual information of the fragment traces over the whole RT window (total_mi_score).");
    flag(d, "Scores:use_sn_score", true, "Signal-to-noise score (log_sn_score).");
    flag(d, "Scores:use_mi_score", false, "Mutual-information scores of the fragment traces over the peak group (mi_score, mi_score_weighted).");
    flag(d, "Scores:use_dia_scores", true, "Spectrum scores of the fragments at the apex (massdev_score, massdev_score_weighted, isotope_correlation, isotope_overlap).");
    flag(d, "Scores:use_ms1_correlation", false, "Precursor-fragment correlation scores (ms1_xcorr_coelution, ms1_xcorr_shape).");
    flag(d, "Scores:use_ms1_fullscan", false, "Precursor spectrum scores at the apex (ms1_ppm_diff, ms1_isotope_correlation, ms1_isotope_overlap).");
    flag(d, "Scores:use_ms1_mi", false, "Precursor-fragment mutual-information score (ms1_mi_score).");
    // The identifying transitions scored here are those that uis_threshold_sn and
    // uis_threshold_peak_area filter.
    flag(d, "Scores:use_uis_scores", false, "Scores of identifying transitions.");
    flag(d, "Scores:use_peak_shape_metrics", false, "Peak-shape metrics as scores (width_at_5, width_at_10, width_at_50, tailing_factor, asymmetry_factor, points_across_baseline, points_across_half_height, baseline_delta_to_height).");
    // These scores take effect only on ion-mobility data that has library mobility values.
    flag(d, "Scores:use_ion_mobility_scores", false, "Ion-mobility scores.");
    flag(d, "Scores:use_elution_model_score", true, "Elution-model score: fit quality of an exponentially modified Gaussian to the summed fragment trace (elution_model_fit_score).");

    // This is called once, after every default above is registered.
    defaultsToParam_();
  }

  // Each call builds a new scorer, so the preset always starts from the current constructor
  // defaults. Booleans are set as the strings "true"/"false" to match the YES_NO valid strings.
  Param MRMFeatureFinderScoring::workflowDefaults()
  {
    Param p = MRMFeatureFinderScoring().getDefaults();
    const std::string tgp = "TransitionGroupPicker:";
    const std::string ppc = "TransitionGroupPicker:PeakPickerChromatogram:";
    // Caps the report at 5 peak groups per assay, where the default -1 keeps all of them.
    p.setValue("stop_report_after_feature", 5, "", {});
    p.setValue("rt_normalization_factor", 100.0, "", {});
    p.setValue("Scores:use_ms1_mi", "true", "", {});
    p.setValue("Scores:use_mi_score", "true", "", {});
    p.setValue(tgp + "min_peak_width", -1.0, "", {});
    p.setValue(tgp + "recalculate_peaks", "true", "", {});
    // This override, like several below (background_subtraction, compute_peak_shape_metrics,
    // sgolay_polynomial_order, write_sn_log_messages, method), restates the constructor default.
    p.setValue(tgp + "compute_peak_quality", "false", "", {});
    // The description of minimal_quality ties it to compute_peak_quality, which the line above
    // keeps off.
    p.setValue(tgp + "minimal_quality", -1.5, "", {});
    p.setValue(tgp + "background_subtraction", "none", "", {});
    p.setValue(tgp + "compute_peak_shape_metrics", "false", "", {});
    // Switches smoothing to Savitzky-Golay with frame 11 and order 3. gauss_width is still set to
    // 30 below.
    p.setValue(ppc + "use_gauss", "false", "", {});
    p.setValue(ppc + "sgolay_polynomial_order", 3, "", {});
    p.setValue(ppc + "sgolay_frame_length", 11, "", {});
    p.setValue(ppc + "peak_width", -1.0, "", {});
    p.setValue(ppc + "remove_overlapping_peaks", "true", "", {});
    p.setValue(ppc + "write_sn_log_messages", "false", "", {});
    // Stricter than the default of 1.0: a border deviating at z = 0.8 is recomputed here but not
    // under the default.
    p.setValue(tgp + "recalculate_peaks_max_z", 0.75, "", {});
    p.setValue(ppc + "method", "corrected", "", {});
    // A tenth of the default of 1.0, so apexes at S/N 0.1 and above pass.
    p.setValue(ppc + "signal_to_noise", 0.1, "", {});
    p.setValue(ppc + "gauss_width", 30.0, "", {});
    return p;
  }
} // namespace Zelvor
