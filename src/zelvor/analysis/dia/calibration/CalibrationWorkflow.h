// Retention-time, m/z and ion-mobility calibration of a DIA run against calibrant (iRT)
// peptides: the choice of the calibrants (a linear iRT list, or peptides sampled from the
// library across its RT range with priority peptides first), their extraction over the whole
// run, the peak group per calibrant (CalibrantPeakChoice), the RT model fitted to the robust
// inliers (RtModelFit), the RT window from the inliers' out-of-fold residuals around the model or,
// where the model misses their relation, around the curve that follows it (with a floor), an m/z
// correction by regression of the ppm errors, and a linear ion-mobility correction.
#pragma once

#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/extraction/IonMobilityCorrection.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class CalibrationWorkflow : public DefaultParamHandler, public ProgressLogger
  {
  public:
    // 0: no calibration; 1: a linear iRT list; 2: calibrants sampled from the library;
    // 3: sampled from a prefiltered library.
    enum IrtStrategy
    {
      NO_IRT = 0,
      LINEAR_IRT_FILE = 1,
      AUTO_IRT = 2,
      AUTO_IRT_PREFILTERED = 3
    };

    // The calibrants: a library of their own (a subset of the library, or the iRT list).
    struct IrtExperiments
    {
      Glimra::LightTargetedExperiment calibrants;
    };

    // The settings of one run's calibration.
    struct CalibrationSettings
    {
      Param scoring;                      // the calibrants' peak-group scoring
      ChromExtractParams irt_params;      // the calibrants' extraction windows
      RtNormalizationOptions rt_normalization;
      MassCorrectionSettings mass_correction;
      bool pasef = false;
      std::string irt_trafo, irt_mzml;    // debug outputs; empty: not written
      int debug_level = 0;
    };

    struct CalibrationResult
    {
      TransformationDescription transformation; // library RT -> run RT
      std::string model = "linear";             // the fitted RT model (after a fall-back)
      double lowess_span = -1.0;                // of a "lowess" model
      double slope = 1.0, intercept = 0.0;      // least-squares line of the inliers
      std::size_t calibrants_found = 0;         // with a peak group
      std::size_t inliers = 0;
      double rt_window = -1.0;                  // estimated full width (s); -1 when not estimated
      bool rt_window_on_curve = false;          // the window centred on the calibrants' curve, off the model
      MzCorrection mz_correction;
      IonMobilityCorrection ion_mobility; // of the library's ion mobilities
    };

    CalibrationWorkflow();

    // The workflow's own settings in a Calibration section: the section without the
    // MassIMCorrection and RTNormalization subsections and the rt_norm and priority files.
    static Param ownParameters(const Param& section);

    IrtStrategy determineIrtStrategy(const Glimra::LightTargetedExperiment& library, std::size_t runs) const;

    // Calibrants of a strategy: the linear iRT list (files:linear_irt_file), or for auto-iRT the
    // target compounds whose sequence is a priority peptide, then per RT bin (auto_irt:irt_bins
    // equally wide bins of the library RT range) up to auto_irt:irt_peptides_per_bin targets
    // with the most fragments and highest library intensity (ties broken by a seeded order);
    // with either, the compounds of files:nonlinear_irt_file that are not among them yet.
    IrtExperiments prepareIrtExperiments(IrtStrategy strategy, const Glimra::LightTargetedExperiment& library,
                                         const std::vector<std::string>& priority_peptides, std::size_t run_index) const;

    // The calibrants of one run. With auto_irt:enabled and auto_irt:prefilter:enabled, an
    // auto-iRT strategy samples them from the precursors that show quick evidence in the run
    // (PrecursorEvidenceScreen under auto_irt:prefilter:*); when the screen cannot be applied
    // (no precursor shows evidence, ...) a warning says so and the whole library is sampled.
    IrtExperiments chooseCalibrants(IrtStrategy strategy, const std::vector<Glimra::SwathMap>& maps,
                                    const Glimra::LightTargetedExperiment& library, const ChromExtractParams& ms1,
                                    const ChromExtractParams& irt_params, bool pasef, int threads,
                                    const std::vector<std::string>& priority_peptides, std::size_t run_index) const;

    // Calibrates the run. With windows:estimate_rt and a non-negative RT window, `ms2` and `ms1`
    // receive the estimated window. With an ion-mobility window in `irt_params` and ion-mobility data,
    // the result holds the correction of the library's ion mobilities. Debug outputs are written
    // when their paths in `settings` are not empty: the transformation (trafoXML), the calibrant chromatograms
    // (mzML), and the m/z and ion-mobility pairs (text, mass_correction's debug files). Throws Exception::Precondition when fewer than two calibrants are found.
    CalibrationResult performCalibration(const std::vector<Glimra::SwathMap>& maps, const IrtExperiments& irt,
                                         const CalibrationSettings& settings, ChromExtractParams& ms2,
                                         ChromExtractParams& ms1);

    // Chromatogram-only runs: how calibrant chromatograms are matched to the library's
    // transitions (MRMMapping parameters; defaults otherwise).
    void setMappingParameters(const Param& mapping) { mapping_ = mapping; }

    // Robust line through (x, y): RANSAC over random samples of `sample_size` points (at least
    // two), inliers within `threshold` of the line, least squares on the best inlier set.
    // Deterministic (fixed seed). Returns slope, intercept and the inlier flags.
    static std::pair<double, double> ransacLine(const std::vector<std::pair<double, double>>& points,
                                                double threshold, int iterations, int sample_size,
                                                std::vector<char>& inlier);

    // Full RT window covering the `quantile` of the absolute residuals, `factor` times on each
    // side, at least `floor`.
    static double rtWindowFromResiduals(std::vector<double> residuals, double quantile, double factor, double floor);

    // Least-squares polynomial ppm(mz) of degree 0, 1 or 2 (lower when there are too few points),
    // each point weighted by `weight` when given.
    static MzCorrection fitPpmCorrection(const std::vector<double>& mz, const std::vector<double>& ppm, int degree,
                                         const std::vector<double>& weight = {});

    // The correction a MassIMCorrection:mz_correction_function names: a regression of the ppm
    // error ("..._delta_ppm") or of the m/z error itself (the others: a constant offset in Th, a
    // ppm term and, quadratic, a term growing with m/z), linear or "quadratic", by least squares
    // or, "weighted", weighted by the fragments' intensities; identity for "none".
    static MzCorrection fitMzCorrection(const std::string& function, const std::vector<double>& mz,
                                        const std::vector<double>& ppm, const std::vector<double>& intensity);

  private:
    // The calibrants extracted over the whole run, without a transformation.
    std::vector<GlimraWorkflow::ScoredAssay> extractCalibrants_(const std::vector<Glimra::SwathMap>& maps,
                                                                const IrtExperiments& irt, const ChromExtractParams& ms1,
                                                                const Param& scoring,
                                                                const ChromExtractParams& irt_params, bool pasef,
                                                                bool chromatogram_only,
                                                                Interfaces::IMSDataConsumer* chromatograms) const;
    // The RT window of `ms2` and `ms1` (and its figures in `result`) from the model's fit, the
    // inliers at `inlier_rts` (expected RTs).
    void setRtWindow_(const RtModelFitResult& model, const std::vector<double>& inlier_rts, CalibrationResult& result,
                      ChromExtractParams& ms2, ChromExtractParams& ms1) const;
    // A linear correction of the library's ion mobilities from (library, observed) pairs.
    static IonMobilityCorrection fitIonMobility_(const std::vector<std::pair<double, double>>& im_pairs);

    Param mapping_;
  };
} // namespace Zelvor
