#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>

#include <zelvor/kernel/TransformationDescription.h>

#include <string>
#include <vector>

namespace Zelvor::RtNormalizationSettings
{
  Param defaults()
  {
    const std::vector<std::string> yes_no = {"true", "false"};
    Param p;
    p.setValue("alignmentMethod", "linear", "How to perform the RT alignment.", {});
    p.setValidStrings("alignmentMethod", {"linear", "interpolated", "lowess", "b_spline"});
    p.setValue("lowess:auto_span", "true", "Automatically select LOWESS span by cross-validation.", {});
    p.setValidStrings("lowess:auto_span", yes_no);
    p.setValue("lowess:span", 0.05, "Span parameter for lowess.", {});
    p.setMinFloat("lowess:span", 0.0);
    p.setMaxFloat("lowess:span", 1.0);
    p.setValue("lowess:auto_span_min", 0.15, "Lower bound for auto-selected LOWESS span.", {});
    p.setMinFloat("lowess:auto_span_min", 0.001);
    p.setValue("lowess:auto_span_max", 0.8, "Upper bound for auto-selected LOWESS span.", {});
    p.setMaxFloat("lowess:auto_span_max", 0.99);
    p.setValue("lowess:auto_span_grid", "0.005,0.01,0.05,0.15,0.25,0.30,0.50,0.70,0.90",
               "Optional explicit grid of LOWESS span candidates.", {});
    p.setValue("b_spline:num_nodes", 5, "Number of nodes for b spline.", {});
    p.setMinInt("b_spline:num_nodes", 0);
    p.setValue("useIterativeChauvenet", "false", "Use Chauvenet's criterion in iterative outlier removal.", {});
    p.setValidStrings("useIterativeChauvenet", yes_no);
    p.setValue("RANSACMaxIterations", 1000, "Maximum iterations for RANSAC outlier detection.", {});
    p.setValue("RANSACMaxPercentRTThreshold", 3, "Maximum RT threshold in percent of the total gradient for RANSAC.",
               {});
    p.setValue("RANSACSamplingSize", 10, "Sampling size per RANSAC iteration.", {});
    p.setValue("estimateBestPeptides", "false",
               "Whether to choose the best peptides based on peak shape for RT normalization.", {});
    p.setValidStrings("estimateBestPeptides", yes_no);
    p.setValue("InitialQualityCutoff", 0.5, "Initial overall quality cutoff for a peak to be scored.", {});
    p.setValue("OverallQualityCutoff", 5.5, "Overall quality cutoff for a peak to enter RT estimation.", {});
    p.setValue("NrRTBins", 10, "Number of RT bins to use to compute coverage.", {});
    p.setValue("MinPeptidesPerBin", 1, "Minimal number of peptides required for a bin to be counted as covered.", {});
    p.setValue("MinBinsFilled", 8, "Minimal number of bins required to be covered.", {});
    return p;
  }

  void fitModel(TransformationDescription& transformation, const Param& rt_normalization)
  {
    Param model;
    model.setValue("symmetric_regression", "false");
    model.setValue("span", rt_normalization.getValue("lowess:span"));
    model.setValue("num_nodes", rt_normalization.getValue("b_spline:num_nodes"));
    transformation.fitModel(rt_normalization.getValue("alignmentMethod").toString(), model);
  }
} // namespace Zelvor::RtNormalizationSettings
