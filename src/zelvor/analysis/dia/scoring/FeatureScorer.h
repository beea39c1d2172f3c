// Scores of one peak group of an assay. Score names (stored as VAR_<NAME> columns of the GRZ
// file, see GlimraGRZWriter.h), each with the Scores:use_* switch that keeps it (ScoreSettings.h;
// a switched-off score is neither computed where costly nor stored):
//
// MS2 (per peak group):
//   xcorr_coelution, xcorr_coelution_weighted  lag of the best cross-correlation between fragment
//     (coelution_score)                        traces: mean + sd of |lag| (points; lower is better);
//                                              weighted by the library intensities; a pair with a
//                                              trace without signal in the peak group counts as
//                                              the worst (largest lag, shape 0), also for MS1
//   xcorr_shape, xcorr_shape_weighted          the best cross-correlation value (1 = same shape)
//     (shape_score)
//   library_corr, library_rmsd                 Pearson correlation and RMSD of the fragment areas
//     (library_score)                          against the library intensities (both scaled to sum 1)
//   library_dotprod, library_manhattan         normalized dot product of the square roots of both,
//                                              Manhattan distance of the same
//   norm_rt_score (rt_score)                   |RT of the peak mapped to library RT - library RT| /
//                                              rt_normalization_factor
//   rt_deviation (rt_score)                    |apex RT - expected run RT| in seconds
//   intensity_score (intensity_score)          peak-group area over the total signal in the traces
//   total_xic (total_xic_score)                log of the total signal of the fragment traces
//   peak_quality                               with TransitionGroupPicker:compute_peak_quality: the
//     (compute_peak_quality)                   group's quality, minus the fragment traces without
//                                              an own peak in it (PeakGroupPicker.h)
//   log_sn_score (sn_score)                    mean over the fragments of the log apex signal-to-noise ratio
//   mi_score, mi_score_weighted (mi_score)     mean mutual information of the fragment pairs over the
//                                              peak group (MutualInformation.h), plain and weighted
//                                              by the library intensities
//   total_mi_score (total_mi_score)            the same over the whole RT window (also stored as
//                                              TOTAL_MI, which TransitionGroupPicker:compute_total_mi
//                                              fills alone)
//   massdev_score, massdev_score_weighted      mean |ppm error| of the fragments at the apex
//     (dia_scores)                             spectrum, plain and intensity-weighted
//   isotope_correlation, isotope_overlap       fragments' isotope peaks against the averagine
//     (dia_scores)                             pattern; share of fragments that may be an isotope
//                                              of another ion (SpectrumScores.h, DIAScoring:*)
//   nr_peaks (nr_peaks_score)                  fragments with signal at the apex
//   width_at_5, width_at_10, width_at_50,      shape of the summed fragment trace (PeakShapeMetrics.h)
//   tailing_factor, asymmetry_factor,
//   points_across_baseline,
//   points_across_half_height,
//   baseline_delta_to_height
//     (peak_shape_metrics)
//   elution_model_fit_score                    fit quality (R^2) of an exponentially modified
//     (elution_model_score)                    Gaussian to the summed fragment trace (ElutionModelFit.h)
//   With scoring_model "single_transition" the scores between fragments and against the library
//   pattern (xcorr_*, library_*, mi_score*, total_mi_score, im_xcorr_*) are left out.
// MS1 (precursor traces):
//   ms1_xcorr_coelution, ms1_xcorr_shape       precursor trace against the summed fragment trace
//     (ms1_correlation)
//   ms1_mi_score (ms1_mi)                      their mutual information over the peak group
//   ms1_ppm_diff (ms1_fullscan)                |ppm error| of the monoisotopic peak at the apex
//   ms1_isotope_correlation,                   the precursor's isotope scores in the MS1 spectrum at
//   ms1_isotope_overlap (ms1_fullscan)         the apex (chromatograms only: correlation of the
//                                              isotope traces' areas with the averagine pattern)
// Ion mobility (ion_mobility_scores, on ion-mobility data with library values;
// mobilograms summed over the spectra of the peak group and smoothed over 3 bins, over the
// library value +- the MS2 ion-mobility window, at least 0.06):
//   im_xcorr_coelution, im_xcorr_shape         as xcorr_coelution and xcorr_shape, between the
//                                              fragment mobilograms (bins; lower / 1 is better); a
//                                              fragment without signal makes its pairs the worst
//   im_library_rise                            mean over the fragments of log(highest bin within an
//                                              eighth of the range of the library value / mean bin),
//                                              0 where it does not rise above the mean; present for
//                                              weak peak groups too
//   im_delta                                   |median of the fragment mobilograms' peaks - library
//                                              value| (1/K0); missing when fewer than half of the
//                                              fragments (or one) have signal there
//   im_ms1_delta (MS1 scores)                  the same for the precursor's mobilogram (the
//                                              farthest the range allows without a peak); missing,
//                                              too, when the fragments place no peak
// Transitions: log_intensity (intensity_score), xcorr_coelution, xcorr_shape (against the other
//   fragments), log_sn_score (sn_score), massdev_score (dia_scores). Areas and apex intensities
//   (quantities) count only trace points at or above quantification_cutoff.
#pragma once

#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/scoring/ScoreSettings.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <vector>

namespace Zelvor
{
  class FeatureScorer
  {
  public:
    struct AssayTraces
    {
      std::vector<double> rt;                        // common time axis of the fragment traces
      std::vector<std::vector<double>> fragments;    // raw fragment traces
      std::vector<double> library_intensities;       // per fragment
      std::vector<double> fragment_mz;               // expected (corrected) m/z per fragment
      std::vector<double> apex_mz_error_ppm;         // filled by the caller per group: NaN when no peak
      std::vector<double> apex_peak_intensity;
      // Precursor isotope traces, interpolated onto `rt` (empty without MS1).
      std::vector<std::vector<double>> ms1_isotopes;
      double ms1_apex_ppm = 0.0; // filled per group; NaN when no peak
      // Spectrum scores of the apex spectra (isotope scores), filled per group; empty: none.
      GRZScoreMap spectrum_scores, ms1_spectrum_scores;
      int charge = 2;
      double precursor_mz = 0.0;
      double library_rt = 0.0;   // normalized
      double expected_rt = 0.0;  // in the run, seconds
      // Ion mobility, filled per group for the ion-mobility scores (empty axis: none): the
      // fragments' (and the precursor's, empty without MS1) mobilograms on one axis.
      std::vector<double> im_axis;
      std::vector<std::vector<double>> fragment_mobilograms;
      std::vector<double> ms1_mobilogram;
      double library_im = -1.0;
    };

    // Mobility of the highest bin of a mobilogram, refined by a parabola through it and its
    // neighbours; NaN when the mobilogram holds no signal.
    static double mobilogramPeak(const std::vector<double>& axis, const std::vector<double>& intensity);

    // The normalized cross-correlation of a and b over [from, to] at lags -max_lag..max_lag:
    // best value and its lag.
    static std::pair<double, int> crossCorrelation(const std::vector<double>& a, const std::vector<double>& b,
                                                   std::size_t from, std::size_t to, int max_lag);

    // Pearson correlation over the common length; NaN below two values, 0 when one is flat.
    static double pearson(const std::vector<double>& x, const std::vector<double>& y);
    static double pearson(const double* x, const double* y, std::size_t n);

    // The averagine isotope pattern of a neutral mass (the shared table's, in 10 Da bins).
    static std::vector<double> averagineIsotopes(double mass, std::size_t count);

    // Fills every field of the record except precursor_id, norm_rt (given) and the
    // transition ids. `run_to_library` maps a run RT to library RT.
    // Only the scores `settings` keeps are computed or returned.
    static GRZFeatureRecord score(const AssayTraces& assay, const PeakGroupPicker::PeakGroup& group, double norm_rt,
                                  const ScoreSettings& settings = ScoreSettings());

    // Transition scores (same names as above) of a trace that took no part in picking the group,
    // e.g. an identifying transition: shape and coelution against the summed fragment traces.
    // Below settings.uis_threshold_sn (apex S/N) or uis_threshold_peak_area its id is NOT_REPORTED.
    // `apex_mz_error_ppm` is NaN when no peak was found at the apex.
    static GRZTransitionRecord scoreTransition(const AssayTraces& assay, const PeakGroupPicker::PeakGroup& group,
                                               const std::vector<double>& trace, double apex_mz_error_ppm,
                                               const ScoreSettings& settings = ScoreSettings());

    // Transition id of an identifying transition below the thresholds of `settings` (apex
    // signal-to-noise or area, see scoreTransition): not reported.
    static constexpr std::int64_t NOT_REPORTED = -1;
  };
} // namespace Zelvor
