/*
 * Declares each peak-group picking and scoring setting once, as a ScoringDefault entry, and turns
 * the table into Param trees. Five groups are built by helper functions and concatenated, in a
 * fixed order, into one static table that fixes the order of keys in both trees. scoringDefaults
 * writes every entry with its declared value. scoringSectionDefaults writes Shown entries as
 * declared and Auto entries as "auto" with an extended description, and it leaves out
 * SetFromExtraction entries. The small builders entry, flag and followingFlag fill the struct; add
 * writes one entry's key, value, tags, valid strings and minimum into a Param.
 */
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>

namespace Zelvor
{
  namespace
  {
    using In = ScoringDefault::InSection;
    // Plain texts: the table may be built before this file's statics are (from another file's statics).
    constexpr const char* TGP_PREFIX = "TransitionGroupPicker:";
    // The chromatogram peak picker's keys sit under the TransitionGroupPicker prefix, one level
    // deeper.
    constexpr const char* PPC_PREFIX = "TransitionGroupPicker:PeakPickerChromatogram:";

    // The braces fill the struct's first six fields in declaration order; in_section stays Shown
    // and follows stays empty.
    ScoringDefault entry(std::string key, ParamValue value, std::string description,
                         std::vector<std::string> valid = {}, std::optional<double> minimum = {}, bool advanced = false)
    {
      return {std::move(key), std::move(value), std::move(description), std::move(valid), minimum, advanced};
    }

    ScoringDefault flag(std::string key, bool on, std::string description, bool advanced = false)
    {
      // A flag is stored as the string "true" or "false", with exactly those two strings as its
      // valid values, not as a numeric value.
      return entry(std::move(key), on ? "true" : "false", std::move(description), {"true", "false"}, {}, advanced);
    }

    // A score switch that the workflow's section shows as "auto", following `follows`.
    ScoringDefault followingFlag(std::string key, std::string description, std::string follows)
    {
      // Off in the core tree. In the workflow section, the Auto mode replaces this value with
      // "auto".
      ScoringDefault e = flag(std::move(key), false, std::move(description));
      e.in_section = In::Auto;
      e.follows = std::move(follows);
      return e;
    }

    // Top-level keys without a prefix. The integer literals among the defaults get integer
    // minimums in add; the doubles get floating ones.
    std::vector<ScoringDefault> groupsAndReport()
    {
      return {
        entry("stop_report_after_feature", 5, "Report at most this many peak groups per assay (0 or -1: all)."),
        entry("rt_normalization_factor", 100.0,
              "Width of the normalized RT space (e.g. 100 for iRT); the normalized RT deviation score is divided by "
              "it."),
        entry("quantification_cutoff", 0.0,
              "Ignore trace intensities below this value for quantification (peak-group and transition areas and "
              "apex intensities).",
              {}, 0.0, true),
        entry("spectrum_addition_method", "simple",
              "How the spectra around the apex are combined for the spectrum scores: their peaks pooled ('simple') "
              "or summed on an m/z grid ('resample').",
              {"simple", "resample"}, {}, true),
        entry("add_up_spectra", 1, "Number of spectra nearest to the apex added up for the spectrum scores.", {}, 1.0,
              true),
        entry("spacing_for_spectra_resampling", 0.005, "m/z grid spacing (Th) when the spectra are resampled.", {},
              0.0, true),
        entry("uis_threshold_sn", -1,
              "Identifying transitions whose apex signal-to-noise ratio is below this are not reported (negative: "
              "none is left out)."),
        entry("uis_threshold_peak_area", 0, "Identifying transitions whose peak area is below this are not reported."),
        entry("scoring_model", "default",
              "Scoring model: 'single_transition' for assays of one transition leaves out the scores between "
              "fragments and against the library pattern.",
              {"default", "single_transition"}, {}, true),
        entry("im_extra_drift", 0.0,
              "Extra ion mobility added on either side of the extraction window for the spectrum scores.", {}, 0.0,
              true),
      };
    }

    std::vector<ScoringDefault> transitionGroupPicker()
    {
      // Converted to std::string so that + with a string literal concatenates; two plain char
      // pointers cannot be added.
      const std::string tgp = TGP_PREFIX;
      return {
        entry(tgp + "stop_after_feature", -1,
              "Keep at most this many peak groups (by apex height) before the quality filter (0 or -1: all)."),
        entry(tgp + "min_peak_width", -1.0, "Peak groups narrower than this (s) are dropped (0 or negative: no limit)."),
        entry(tgp + "peak_integration", "original", "Integrate over the raw or the smoothed trace.",
              {"original", "smoothed"}),
        entry(tgp + "background_subtraction", "none",
              "Background taken off the integrated area: none, the border points' mean per point ('original'), or "
              "the straight line between the border points ('exact').",
              {"none", "original", "exact"}),
        flag(tgp + "recalculate_peaks", true,
             "With use_consensus off: a chromatogram whose own borders stray from the peak group's by more than "
             "recalculate_peaks_max_z standard deviations keeps the group's borders."),
        flag(tgp + "use_precursors", false, "Add the smoothed precursor traces to the sum in which peak groups are found."),
        flag(tgp + "use_consensus", true,
             "Integrate every chromatogram between the peak group's borders (else between its own peak's borders)."),
        entry(tgp + "recalculate_peaks_max_z", 0.75,
              "z-score of a chromatogram's border shift (among the group's chromatograms) above which "
              "recalculate_peaks keeps the group's borders.",
              {}, 0.0),
        entry(tgp + "minimal_quality", -1.5,
              "With compute_peak_quality: peak groups of a lower quality are left out (a quality is minus the "
              "number of chromatograms without their own peak within the group's borders). SweepPipeline leaves them "
              "out of the results table and matrices, after the error statistics were estimated on all groups."),
        entry(tgp + "resample_boundary", 15.0,
              "RT padding (s) around a peak group's borders within which each chromatogram's own peak is sought."),
        flag(tgp + "compute_peak_quality", false,
             "Compute each peak group's quality (also the score peak_quality) and leave out the groups below "
             "minimal_quality."),
        flag(tgp + "compute_peak_shape_metrics", false,
             "Compute the peak-shape metrics (widths at 5, 10 and 50 %, tailing, asymmetry) of every peak group and "
             "keep them as scores (turns Scores:use_peak_shape_metrics on)."),
        flag(tgp + "compute_total_mi", false,
             "Compute the total mutual information of the fragment traces (the TOTAL_MI value, without its score).",
             true),
        entry(tgp + "boundary_selection_method", "largest",
              "Peak-group borders from the largest peak (of the summed traces) or from the widest single-chromatogram "
              "peak.",
              {"largest", "widest"}, {}, true),
      };
    }

    std::vector<ScoringDefault> chromatogramPeakPicker()
    {
      // Same conversion as for tgp, so the picker keys can be built with +.
      const std::string ppc = PPC_PREFIX;
      return {
        entry(ppc + "sgolay_frame_length", 11, "Savitzky-Golay frame length (points, odd).", {}, 3.0),
        entry(ppc + "sgolay_polynomial_order", 3, "Savitzky-Golay polynomial order.", {}, 1.0),
        entry(ppc + "gauss_width", 30.0, "Full width at half maximum (s) of the Gaussian smoothing (with use_gauss).",
              {}, 0.0),
        flag(ppc + "use_gauss", false, "Smooth the traces with a Gaussian of gauss_width instead of Savitzky-Golay."),
        entry(ppc + "peak_width", -1.0,
              "Expected peak width (s): above 0 the borders lie at the apex +- half of it; 0 or negative: the borders "
              "are found on the trace (see method)."),
        entry(ppc + "signal_to_noise", 0.1,
              "Minimal ratio of a candidate apex of the summed smoothed traces to the median of that sum.", {}, 0.0),
        flag(ppc + "write_sn_log_messages", false,
             "Warn when the noise level (the median of the summed traces) is 0, so that every apex passes "
             "signal_to_noise."),
        flag(ppc + "remove_overlapping_peaks", true,
             "Drop a peak group whose apex lies within the borders of a more intense one."),
        entry(ppc + "method", "corrected",
              "Peak borders on the smoothed sum: at its nearest minima or where it falls below 5 % of the apex "
              "('corrected'), or where it meets zero ('legacy').",
              {"legacy", "corrected"}),
      };
    }

    // Keys are written out in full because they belong to two different subsections.
    std::vector<ScoringDefault> spectrumAndElutionScores()
    {
      return {
        entry("DIAScoring:dia_extraction_window", 0.05,
              "m/z window (full width) around an ion in the apex spectrum for the spectrum scores (Th or ppm).", {},
              0.0),
        entry("DIAScoring:dia_extraction_unit", "Th", "Unit of the spectrum-score m/z window.", {"Th", "ppm"}),
        flag("DIAScoring:dia_centroided", false,
             "Spectra are centroided: an ion is its window's most intense peak (else the window's intensity-weighted "
             "centroid)."),
        entry("DIAScoring:dia_nr_isotopes", 4,
              "Isotope peaks compared with the averagine pattern in the isotope scores (0: no isotope scores).", {},
              0.0),
        entry("DIAScoring:dia_nr_charges", 4, "Charges tried when checking whether an ion is the isotope of another one.",
              {}, 1.0),
        entry("EMGScoring:max_iteration", 10,
              "Maximal iterations of the elution-model (EMG) least-squares fit of the elution-model score.", {}, 1.0),
      };
    }

    std::vector<ScoringDefault> scoreSwitches()
    {
      // Only text for the "auto" description; the condition is not evaluated here.
      const std::string ms1 = "TargetedDataExtraction:enable_ms1 is true";
      // A plain flag, except that it is left out of the workflow section because the run sets it
      // from the extraction option of the same name.
      ScoringDefault elution = flag("Scores:use_elution_model_score", false,
                                    "Elution-model score: fit quality of an exponentially modified Gaussian to the "
                                    "summed fragment trace (elution_model_fit_score).");
      elution.in_section = In::SetFromExtraction;
      // The order of this list is the order of the switches in both trees.
      return {
        flag("Scores:use_shape_score", true,
             "Shape scores: best cross-correlation of the fragment traces (xcorr_shape, xcorr_shape_weighted)."),
        flag("Scores:use_coelution_score", true,
             "Co-elution scores: lag of the best cross-correlation of the fragment traces (xcorr_coelution, "
             "xcorr_coelution_weighted)."),
        flag("Scores:use_rt_score", true, "Retention-time deviation scores (norm_rt_score, rt_deviation)."),
        flag("Scores:use_library_score", true,
             "Library scores: fragment areas against the library intensities (library_corr, library_rmsd, "
             "library_dotprod, library_manhattan)."),
        flag("Scores:use_intensity_score", true,
             "Intensity scores: peak-group area over the traces' total signal (intensity_score; per transition "
             "log_intensity)."),
        flag("Scores:use_nr_peaks_score", true, "Number of fragments with a peak in the apex spectrum (nr_peaks)."),
        flag("Scores:use_total_xic_score", true,
             "Total XIC score: log of the fragment traces' total signal in the RT window (total_xic)."),
        flag("Scores:use_total_mi_score", false,
             "Total mutual-information score: mean mutual information of the fragment traces over the whole RT "
             "window (total_mi_score)."),
        flag("Scores:use_sn_score", true, "Signal-to-noise score (log_sn_score)."),
        flag("Scores:use_mi_score", true,
             "Mutual-information scores of the fragment traces over the peak group (mi_score, mi_score_weighted)."),
        flag("Scores:use_dia_scores", true,
             "Spectrum scores of the fragments at the apex (massdev_score, massdev_score_weighted, "
             "isotope_correlation, isotope_overlap)."),
        followingFlag("Scores:use_ms1_correlation",
                      "Precursor-fragment correlation scores (ms1_xcorr_coelution, ms1_xcorr_shape).", ms1),
        followingFlag("Scores:use_ms1_fullscan",
                      "Precursor spectrum scores at the apex (ms1_ppm_diff, ms1_isotope_correlation, "
                      "ms1_isotope_overlap).",
                      ms1),
        flag("Scores:use_ms1_mi", true, "Precursor-fragment mutual-information score (ms1_mi_score)."),
        followingFlag("Scores:use_uis_scores", "Scores of identifying transitions.",
                      "TargetedDataExtraction:enable_ipf is true"),
        flag("Scores:use_peak_shape_metrics", false,
             "Peak-shape metrics as scores (width_at_5, width_at_10, width_at_50, tailing_factor, asymmetry_factor, "
             "points_across_baseline, points_across_half_height, baseline_delta_to_height)."),
        followingFlag("Scores:use_ion_mobility_scores", "Ion-mobility scores.",
                      "the run is extracted with ion mobility (diaPASEF windows or TargetedDataExtraction:pasef, "
                      "unless ion_mobility_mode is 'disabled')"),
        elution,
      };
    }

    // value, description and valid are passed separately from e, so the Auto case can substitute
    // "auto", a longer text and a third valid string. Key, advanced tag and minimum still come
    // from the entry.
    void add(Param& p, const ScoringDefault& e, const ParamValue& value, const std::string& description,
             const std::vector<std::string>& valid)
    {
      // Advanced entries get the single tag "advanced"; all others get no tags.
      p.setValue(e.key, value, description, e.advanced ? std::vector<std::string>{"advanced"} : std::vector<std::string>{});
      // An empty list leaves the value unrestricted.
      if (!valid.empty()) p.setValidStrings(e.key, valid);
      // Entries without a minimum end here. This includes every flag and therefore every Auto
      // entry, whose "auto" value never reaches the numeric branch.
      if (!e.minimum) return;
      // An integer value gets an integer minimum, for example add_up_spectra's 1.0 becomes
      // setMinInt(1). A double such as spacing_for_spectra_resampling uses setMinFloat(0.0).
      if (value.valueType() == ParamValue::INT_VALUE) p.setMinInt(e.key, static_cast<int>(*e.minimum));
      else p.setMinFloat(e.key, *e.minimum);
    }
  } // namespace

  const std::vector<ScoringDefault>& scoringDefaultTable()
  {
    // Built once, on the first call from any caller. The five groups are appended in this order,
    // which is the order of keys in every tree built from the table.
    static const std::vector<ScoringDefault> table = [] {
      std::vector<ScoringDefault> all;
      for (auto part : {groupsAndReport(), transitionGroupPicker(), chromatogramPeakPicker(), spectrumAndElutionScores(),
                        scoreSwitches()})
        all.insert(all.end(), part.begin(), part.end());
      return all;
    }();
    return table;
  }

  Param scoringDefaults()
  {
    Param p;
    // Every entry, whatever its in_section, with its declared value: the full core tree.
    for (const auto& e : scoringDefaultTable()) add(p, e, e.value, e.description, e.valid_strings);
    return p;
  }

  Param scoringSectionDefaults()
  {
    Param p;
    for (const auto& e : scoringDefaultTable())
    {
      // The mode decides how, or whether, an entry appears in the workflow section.
      switch (e.in_section)
      {
        case In::Shown:
          add(p, e, e.value, e.description, e.valid_strings);
          break;
        case In::Auto:
          // For example, Scores:use_ms1_fullscan becomes "auto". Its help text gains "'auto': on
          // exactly when TargetedDataExtraction:enable_ms1 is true; …", and its valid strings
          // become true, false and auto.
          add(p, e, "auto",
              e.description + " 'auto': on exactly when " + e.follows + "; 'true' and 'false' as given.",
              {"true", "false", "auto"});
          break;
        // Omitted entirely, as for Scores:use_elution_model_score; the run supplies the value
        // itself.
        case In::SetFromExtraction:
          break;
      }
    }
    return p;
  }
} // namespace Zelvor
