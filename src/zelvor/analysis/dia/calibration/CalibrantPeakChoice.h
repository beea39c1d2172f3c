// The peak group of each calibrant that enters the RT calibration. By default the best one by a
// shape and library agreement; with "estimateBestPeptides" the peak groups whose peak shape
// reaches "InitialQualityCutoff" are rated by an overall quality (0 to 10) and a calibrant
// enters only when its best one reaches "OverallQualityCutoff".
#pragma once

#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/kernel/LightTargetedExperiment.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace Zelvor
{
  struct CalibrantPeaks
  {
    std::vector<std::pair<double, double>> pairs; // library RT, run RT
    std::vector<std::size_t> assay;               // index into the scored assays
    std::vector<std::size_t> feature;             // index of the chosen peak group of that assay
    std::size_t below_quality = 0;                // calibrants left out by OverallQualityCutoff
  };

  namespace CalibrantPeakChoice
  {
    // Peak shape quality (0 to 1): the intensity-weighted shape correlation of the fragment traces.
    double initialQuality(const GRZFeatureRecord& feature);

    // Overall quality (0 to 10): peak shape, co-elution of the fragments, agreement of their
    // areas with the library intensities and signal to noise, 2.5 points each.
    double overallQuality(const GRZFeatureRecord& feature);

    // The chosen peak group of every target calibrant with one, under the options'
    // "estimateBestPeptides", "InitialQualityCutoff" and "OverallQualityCutoff".
    CalibrantPeaks choose(const std::vector<GlimraWorkflow::ScoredAssay>& scored,
                          const Glimra::LightTargetedExperiment& calibrants, const RtNormalizationOptions& options);
  } // namespace CalibrantPeakChoice
} // namespace Zelvor
