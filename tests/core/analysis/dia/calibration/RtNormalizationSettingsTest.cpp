// The shared RT normalisation settings: the options read from them, and the one fit of the model
// they name, whether the points come from the run's calibrants or from a transformation file.
#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>

#include <zelvor/kernel/TransformationDescription.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Zelvor;

namespace
{
  RtNormalizationOptions options(const char* method)
  {
    Param p = RtNormalizationSettings::defaults();
    p.setValue("alignmentMethod", method);
    return RtNormalizationOptions::fromParam(p);
  }
} // namespace

TEST(RtNormalizationSettings, FitsTheNamedModelToTheLoadedPoints)
{
  // Points on RT = 10 + 2 x; every method passes through them.
  std::vector<std::pair<double, double>> points;
  for (double x = 0; x <= 110; x += 10) points.emplace_back(x, 10 + 2 * x);
  struct Case
  {
    const char* method;
    double at;
    double expected;
  };
  for (const Case& c : {Case{"linear", 25.0, 60.0}, Case{"interpolated", 15.0, 40.0}, Case{"b_spline", 20.0, 50.0},
                        Case{"lowess", 35.0, 80.0}})
  {
    TransformationDescription transformation;
    transformation.setDataPoints(points);
    const RtModelOptions model = options(c.method).model;
    RtModelFit::fitModel(transformation, model.method, model);
    EXPECT_EQ(transformation.getModelType(), c.method);
    EXPECT_NEAR(transformation.apply(c.at), c.expected, 1e-6) << c.method;
  }
}

// A transformation file and the same points found as calibrants give the same curve: the model,
// its span and its interpolation do not depend on where the points came from.
TEST(RtNormalizationSettings, BothRoadsFitTheSameCurve)
{
  // A bent relation, sampled densely enough for every model; the file holds the calibrants' inliers.
  std::vector<std::pair<double, double>> points;
  for (double x = -40; x <= 140; x += 3) points.emplace_back(x, 300 + 9 * x + 0.02 * x * x + 4 * std::sin(x / 7));
  const double run_min = points.front().second, run_max = points.back().second;
  for (const char* method : {"linear", "interpolated", "lowess", "b_spline"})
  {
    SCOPED_TRACE(method);
    const RtNormalizationOptions o = options(method);
    const RtModelFitResult calibrants = RtModelFit::fit(points, run_min, run_max, o);
    std::vector<std::pair<double, double>> inliers;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (calibrants.inlier[i]) inliers.push_back(points[i]);
    TransformationDescription file;
    file.setDataPoints(inliers);
    const RtModelChoice choice = RtModelFit::fitModel(file, o.model.method, o.model);
    EXPECT_EQ(choice.model, calibrants.model);
    EXPECT_EQ(choice.lowess_span, calibrants.lowess_span);
    EXPECT_EQ(file.getModelParameters(), calibrants.transformation.getModelParameters());
    for (double x = -60; x <= 160; x += 0.5) ASSERT_EQ(file.apply(x), calibrants.transformation.apply(x)) << x;
  }
}

// Keys of a model other than the one named stay unread; a transformation file reads the model keys only.
TEST(RtNormalizationSettings, ReadsTheKeysTheRoadUses)
{
  const std::vector<std::string> lowess = {"lowess:auto_span", "lowess:span", "lowess:auto_span_min",
                                           "lowess:auto_span_max", "lowess:auto_span_grid"};
  const std::vector<std::string> calibrants = {"useIterativeChauvenet", "RANSACMaxIterations",
                                               "RANSACMaxPercentRTThreshold", "RANSACSamplingSize",
                                               "estimateBestPeptides", "InitialQualityCutoff",
                                               "OverallQualityCutoff", "NrRTBins", "MinPeptidesPerBin",
                                               "MinBinsFilled"};
  struct Case
  {
    const char* method;
    bool model_only;
    bool lowess_read, nodes_read, calibrant_keys_read;
  };
  const Case cases[] = {
    {"linear", false, false, false, true},   {"interpolated", false, false, false, true},
    {"lowess", false, true, false, true},    {"b_spline", false, false, true, true},
    {"lowess", true, true, false, false},    {"linear", true, false, false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.method) + (c.model_only ? " from a file" : " from calibrants"));
    Param p = RtNormalizationSettings::defaults();
    p.setValue("alignmentMethod", c.method);
    RtNormalizationOptions::fromParam(p, c.model_only);
    const std::vector<std::string> unread = p.unreadKeys();
    const auto read = [&](const std::string& key) { return std::find(unread.begin(), unread.end(), key) == unread.end(); };
    EXPECT_TRUE(read("alignmentMethod"));
    for (const auto& key : lowess) EXPECT_EQ(read(key), c.lowess_read) << key;
    EXPECT_EQ(read("b_spline:num_nodes"), c.nodes_read);
    for (const auto& key : calibrants) EXPECT_EQ(read(key), c.calibrant_keys_read) << key;
  }
}

// The map slicer shows its own help texts for the same keys, defaults and restrictions.
TEST(RtNormalizationSettings, HelpTextsDifferOnly)
{
  const Param pipeline = RtNormalizationSettings::defaults();
  const Param slicer = RtNormalizationSettings::defaults(RtNormalizationSettings::HelpTexts::MAP_SLICER);
  ASSERT_EQ(pipeline.size(), slicer.size());
  for (auto a = pipeline.begin(), b = slicer.begin(); a != pipeline.end(); ++a, ++b)
  {
    EXPECT_EQ(a.getName(), b.getName());
    Param::ParamEntry with_text = *b;
    with_text.description = a->description;
    EXPECT_EQ(*a, with_text) << a.getName();
  }
  EXPECT_EQ(slicer.getDescription("lowess:span"), "Span parameter for lowess");
  EXPECT_EQ(pipeline.getDescription("lowess:span"), "Span parameter for lowess.");
}
