/*
 * Checks that retention-time transformations fitted to paired values follow the data, invert, and
 * refuse unusable data and settings. It also checks that they report fit statistics and survive a
 * store and load through the trafoXML format. The curvedData helper makes reproducible pairs along
 * a gently curved line, which tests hand to a TransformationDescription before calling fitModel.
 * The file tests compare the loaded description, its data points and its applied values with the
 * stored one, and cross-check the file with an independent reader.
 */
#include <TestSupport.h>
#include <XmlRecordsCheck.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cmath>
#include <sstream>

using namespace Zelvor;

namespace
{
  // A smooth, slightly curved retention-time shift with reproducible noise.
  TransformationDescription::DataPoints curvedData(std::size_t n, double noise)
  {
    TransformationDescription::DataPoints data;
    for (std::size_t i = 0; i < n; ++i)
    {
      // x runs evenly from 100 to 3100; the step divides by n - 1, so callers pass n of at least
      // 2. For n = 200 the step is 3000/199.
      const double x = 100.0 + 3000.0 * double(i) / double(n - 1);
      const double wiggle = noise * std::sin(double(i) * 12.9898);
      // At i = 0 the noise term is zero and x = 100 gives 102 + 30 + 0.05 = 132.05; each pair's
      // note is "P" followed by its index.
      data.push_back({x, 1.02 * x + 30.0 + 5e-6 * x * x + wiggle, "P" + std::to_string(i)});
    }
    return data;
  }
} // namespace

TEST(TransformationDescription, ModelsFollowTheData)
{
  const auto data = curvedData(200, 0.5);
  struct Case
  {
    std::string model;
    double tolerance; // largest residual allowed inside the data range (seconds)
  };
  // The quadratic term adds up to 48.05 at x = 3100, which a straight line cannot follow, so the
  // linear bound is widest; interpolation must pass through every point.
  for (const Case& c : std::vector<Case>{{"linear", 25.0}, {"b_spline", 2.0}, {"lowess", 3.0}, {"interpolated", 1e-9}})
  {
    TransformationDescription t(data);
    t.fitModel(c.model);
    for (const auto& p : data) EXPECT_NEAR(t.apply(p.first), p.second, c.tolerance) << c.model << " at " << p.first;
    // Extrapolation stays finite and monotone beyond the ends.
    EXPECT_TRUE(std::isfinite(t.apply(-1000.0))) << c.model;
    EXPECT_LT(t.apply(5000.0), t.apply(6000.0)) << c.model;
  }
}

TEST(TransformationDescription, LinearFitIsExactAndInvertible)
{
  TransformationDescription t;
  // The three points lie on y = 2x + 10, so the fit is exact: 5 maps to 20, and the inverse maps
  // 20 back to 5.
  t.setDataPoints(std::vector<std::pair<double, double>>{{0.0, 10.0}, {10.0, 30.0}, {20.0, 50.0}});
  t.fitModel("linear");
  EXPECT_DOUBLE_EQ(t.apply(5.0), 20.0);
  t.invert();
  EXPECT_DOUBLE_EQ(t.apply(20.0), 5.0);

  // Without data, a linear model is given by slope and intercept and inverts analytically.
  TransformationDescription stored;
  // 3 × 2 + 4 = 10, and the inverse maps 10 back to 3.
  stored.fitModel("linear", TransformationModelSettings{{"slope", "2"}, {"intercept", "4"}});
  EXPECT_DOUBLE_EQ(stored.apply(3.0), 10.0);
  stored.invert();
  EXPECT_DOUBLE_EQ(stored.apply(10.0), 3.0);
}

TEST(TransformationDescription, SymmetricRegressionIsTrueOrFalse)
{
  TransformationDescription t;
  t.setDataPoints(std::vector<std::pair<double, double>>{{0.0, 10.0}, {10.0, 30.0}, {20.0, 50.0}});
  // All points lie on one line, so ordinary and symmetric regression give the same value.
  for (const char* text : {"true", "false"})
  {
    t.fitModel("linear", TransformationModelSettings{{"symmetric_regression", text}});
    EXPECT_DOUBLE_EQ(t.apply(5.0), 20.0) << text;
  }
  // Only the lowercase words are accepted; other spellings and an empty text throw
  // ConversionError.
  for (const char* text : {"yes", "TRUE", ""})
    EXPECT_THROW(t.fitModel("linear", TransformationModelSettings{{"symmetric_regression", text}}),
                 Exception::ConversionError)
      << text;
}

TEST(TransformationDescription, RefusesModelsWithoutEnoughData)
{
  TransformationDescription t;
  // Without data points, fitted models throw Precondition, an unknown model name throws
  // IllegalArgument, and identity needs no data.
  EXPECT_THROW(t.fitModel("b_spline"), Exception::Precondition);
  EXPECT_THROW(t.fitModel("linear"), Exception::Precondition);
  EXPECT_THROW(t.fitModel("cubic"), Exception::IllegalArgument);
  t.fitModel("identity");
  EXPECT_EQ(t.apply(12.5), 12.5);
}

TEST(TransformationDescription, StatisticsReportPercentilesBeforeAndAfter)
{
  TransformationDescription t(curvedData(101, 0.0));
  t.fitModel("interpolated", TransformationModelSettings{{"interpolation_type", "linear"}});
  const auto stats = t.getStatistics();
  // Before fitting, the largest deviation exceeds 30, since even at x = 100 the target lies 32.05
  // above x. Linear interpolation through noise-free points leaves no residual.
  EXPECT_GT(stats.percentiles_before.at(100), 30.0);
  EXPECT_NEAR(stats.percentiles_after.at(100), 0.0, 1e-9);
  std::ostringstream summary;
  t.printSummary(summary);
  EXPECT_NE(summary.str().find("100% of data points"), std::string::npos);
}

TEST(TransformationDescription, ParamSettingsMatchTextSettings)
{
  const Param defaults = TransformationDescription::getDefaultParameters("b_spline");
  EXPECT_EQ(int(defaults.getValue("num_nodes")), 5);
  TransformationDescription a(curvedData(50, 1.0)), b(curvedData(50, 1.0));
  a.fitModel("b_spline", defaults);
  b.fitModel("b_spline");
  // Defaults passed as a Param must fit the same model as passing no settings, to the exact
  // double.
  EXPECT_EQ(a.apply(1234.0), b.apply(1234.0));
}

TEST(TransformationXMLFile, RoundTripOfEveryModel)
{
  ZelvorTest::ScratchDir dir;
  // Each model is stored and loaded back; the loaded description must equal the stored one in
  // data, settings and the value applied at 777.7, compared exactly.
  for (const std::string model : {"none", "identity", "linear", "b_spline", "lowess", "interpolated"})
  {
    TransformationDescription t(curvedData(30, 2.0));
    t.fitModel(model);
    const auto path = (dir / (model + ".trafoXML")).string();
    TransformationXMLFile().store(path, t);
    TransformationDescription in;
    TransformationXMLFile().load(path, in);
    EXPECT_TRUE(in == t) << model;
    EXPECT_EQ(in.getDataPoints(), t.getDataPoints()) << model;
    EXPECT_EQ(in.apply(777.7), t.apply(777.7)) << model;
    // An independent reader sees the model, its settings and every pair.
    const auto read = ZelvorTest::readXmlRecords("trafoxml", path);
    ASSERT_TRUE(read.is_object()) << model;
    EXPECT_EQ(read["model"], model);
    const auto settings = t.getModelParameters();
    for (const auto& [name, value] : read["params"].items())
    {
      ASSERT_TRUE(settings.count(name)) << model << ": " << name;
      // String settings are compared as text, numeric ones as the double parsed from the stored
      // setting text.
      if (value.is_string()) EXPECT_EQ(value.get<std::string>(), settings.at(name)) << model << ": " << name;
      else EXPECT_EQ(value.get<double>(), std::stod(settings.at(name))) << model << ": " << name;
    }
    ASSERT_EQ(read["pairs"].size(), t.getDataPoints().size()) << model;
    for (std::size_t i = 0; i < t.getDataPoints().size(); ++i)
    {
      const auto& point = t.getDataPoints()[i];
      EXPECT_EQ(read["pairs"][i]["from"].get<double>(), point.first) << model << " pair " << i;
      EXPECT_EQ(read["pairs"][i]["to"].get<double>(), point.second) << model << " pair " << i;
      EXPECT_EQ(read["pairs"][i]["note"], point.note) << model << " pair " << i;
    }
  }
  // A linear model without data keeps its line.
  TransformationDescription line;
  line.fitModel("linear", TransformationModelSettings{{"slope", "0.5"}, {"intercept", "-3.25"}});
  TransformationXMLFile().store((dir / "line.trafoXML").string(), line);
  TransformationDescription in;
  TransformationXMLFile().load((dir / "line.trafoXML").string(), in);
  // 0.5 × 10 − 3.25 = 1.75, so the line survives storage without any pairs.
  EXPECT_DOUBLE_EQ(in.apply(10.0), 1.75);
}

TEST(TransformationXMLFile, ModelThatCannotBeFittedIsAParseError)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "x.trafoXML",
                        "<TrafoXML version=\"1.0\"><Transformation name=\"b_spline\"><Pairs count=\"0\"/></Transformation></TrafoXML>");
  TransformationDescription t;
  // A b_spline cannot be fitted to zero pairs, and load reports that as a ParseError rather than
  // the Precondition that fitModel throws.
  EXPECT_THROW(TransformationXMLFile().load((dir / "x.trafoXML").string(), t), Exception::ParseError);
}
