// Boosted trees: class boundaries no linear score draws, missing values, refused input.
#include <zelvor/analysis/dia/rescoring/BoostedTreeClassifier.h>
#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace Zelvor;

namespace
{
  constexpr float MISSING = std::numeric_limits<float>::quiet_NaN();

  // Two columns uniform in [-1, 1]; `draw` may replace values (e.g. by NaN) given the label.
  struct Labelled
  {
    FeatureRows rows;
    std::vector<bool> positive;
  };

  Labelled generate(unsigned seed, const std::function<bool(float, float)>& label,
                    const std::function<void(float&, float&, bool)>& draw)
  {
    Labelled data;
    data.rows.columns = 2;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
      float a = uniform(random);
      float b = uniform(random);
      const bool positive = label(a, b);
      draw(a, b, positive);
      data.rows.values.insert(data.rows.values.end(), {a, b});
      data.positive.push_back(positive);
    }
    return data;
  }
} // namespace

TEST(BoostedTreeClassifier, LearnsBoundariesAndMissingValuesOnUnseenRows)
{
  struct Case
  {
    const char* name;
    std::function<bool(float, float)> label;
    std::function<void(float&, float&, bool)> draw;
  };
  const auto keep = [](float&, float&, bool) {};
  const std::vector<Case> cases = {
    // Opposite quadrants: both columns alone and every linear combination carry no information.
    {"quadrants", [](float a, float b) { return a * b > 0; }, keep},
    // A ring: positives near the centre.
    {"ring", [](float a, float b) { return a * a + b * b < 0.5f; }, keep},
    // Only whether the first column is missing tells the classes apart.
    {"missing", [](float, float b) { return b > 0.5f; },
     [](float& a, float& b, bool positive) {
       b = 0.0f;
       if (positive) a = MISSING;
     }},
  };
  for (const Case& c : cases)
  {
    const Labelled train = generate(1, c.label, c.draw);
    const Labelled test = generate(2, c.label, c.draw);
    const BoostedTreeClassifier trees(train.rows, train.positive, BoostedTreeConfig{});
    const std::vector<double> odds = trees.logOdds(test.rows);
    ASSERT_EQ(odds.size(), test.positive.size()) << c.name;
    std::size_t right = 0;
    for (std::size_t i = 0; i < odds.size(); ++i) right += (odds[i] > 0) == test.positive[i];
    EXPECT_GT(right, odds.size() * 9 / 10) << c.name;
    // The same rows and settings give the same trees.
    EXPECT_EQ(BoostedTreeClassifier(train.rows, train.positive, BoostedTreeConfig{}).logOdds(test.rows), odds)
      << c.name;
  }
}

TEST(BoostedTreeClassifier, RefusesRowsWithoutOneLabelEach)
{
  FeatureRows rows;
  rows.columns = 2;
  rows.values = {0.0f, 1.0f, 1.0f, 0.0f};
  EXPECT_THROW(BoostedTreeClassifier(rows, {true}, BoostedTreeConfig{}), Exception::InvalidSize);
  EXPECT_THROW(BoostedTreeClassifier(FeatureRows{}, {}, BoostedTreeConfig{}), Exception::InvalidSize);
}
