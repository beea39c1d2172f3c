// Scores of one peak group of an assay. Score names (stored as VAR_<NAME> columns of the GRZ
// file, see GlimraGRZWriter.h):
//
// MS2 (per peak group):
//   xcorr_coelution, xcorr_coelution_weighted  lag of the best cross-correlation between fragment
//                                              traces: mean + sd of |lag| (points; lower is better);
//                                              weighted by the library intensities; a pair with a
//                                              trace without signal in the peak group counts as
//                                              the worst (largest lag, shape 0), also for MS1
//   xcorr_shape, xcorr_shape_weighted          the best cross-correlation value (1 = same shape)
//   library_corr, library_rmsd                 Pearson correlation and RMSD of the fragment areas
//                                              against the library intensities (both scaled to sum 1)
//   library_dotprod, library_manhattan         normalized dot product of the square roots of both,
//                                              Manhattan distance of the same
//   norm_rt_score                              |RT of the peak mapped to library RT - library RT|
//   rt_deviation                               |apex RT - expected run RT| in seconds
//   intensity_score                            peak-group area over the total signal in the traces
//   log_sn_score                               mean over the fragments of the log apex signal-to-noise ratio
//   massdev_score, massdev_score_weighted      mean |ppm error| of the fragments at the apex
//                                              spectrum, plain and intensity-weighted
//   nr_peaks                                   fragments with signal at the apex
// MS1 (precursor traces):
//   ms1_xcorr_coelution, ms1_xcorr_shape       precursor trace against the summed fragment trace
//   ms1_ppm_diff                               |ppm error| of the monoisotopic peak at the apex
//   ms1_isotope_correlation                    observed isotope areas against the averagine
//                                              (Poisson) pattern
// Ion mobility (with Scores:use_ion_mobility_scores, on ion-mobility data with library values;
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
// Transitions: log_intensity, xcorr_coelution, xcorr_shape (against the other fragments),
//   log_sn_score, massdev_score.
#pragma once

#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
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

    // Poisson approximation of the averagine isotope pattern of a neutral mass.
    static std::vector<double> averagineIsotopes(double mass, std::size_t count);

    // Fills every field of the record except precursor_id, norm_rt (given) and the
    // transition ids. `run_to_library` maps a run RT to library RT.
    static GRZFeatureRecord score(const AssayTraces& assay, const PeakGroupPicker::PeakGroup& group, double norm_rt);

    // Transition scores (same names as above) of a trace that took no part in picking the group,
    // e.g. an identifying transition: shape and coelution against the summed fragment traces.
    // `apex_mz_error_ppm` is NaN when no peak was found at the apex.
    static GRZTransitionRecord scoreTransition(const AssayTraces& assay, const PeakGroupPicker::PeakGroup& group,
                                               const std::vector<double>& trace, double apex_mz_error_ppm);
  };
} // namespace Zelvor
