// The shared RT normalisation settings: the model they name is fitted to a transformation's points.
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>

#include <zelvor/kernel/TransformationDescription.h>

#include <gtest/gtest.h>

using namespace Zelvor;

TEST(RtNormalizationSettings, FitsTheNamedModelToTheLoadedPoints)
{
  // Points on RT = 10 + 2 x; every method passes through them.
  const std::vector<std::pair<double, double>> points = {{0, 10}, {10, 30}, {20, 50}, {30, 70}, {40, 90}, {50, 110}};
  struct Case
  {
    const char* method;
    double at;
    double expected;
  };
  for (const Case& c : {Case{"linear", 25.0, 60.0}, Case{"interpolated", 15.0, 40.0}, Case{"b_spline", 20.0, 50.0}})
  {
    Param settings = RtNormalizationSettings::defaults();
    settings.setValue("alignmentMethod", c.method);
    TransformationDescription transformation;
    transformation.setDataPoints(points);
    RtNormalizationSettings::fitModel(transformation, settings);
    EXPECT_EQ(transformation.getModelType(), c.method);
    EXPECT_NEAR(transformation.apply(c.at), c.expected, 1e-6) << c.method;
  }
}
