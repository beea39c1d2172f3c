// Shared numerics: linear systems with their one singularity rule, Pearson correlation with the
// caller's value for a constant range, medians, least-squares lines and the RANSAC search.
#include <zelvor/base/Exception.h>
#include <zelvor/base/LinearSystem.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/Ransac.h>
#include <zelvor/base/Statistics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace Zelvor;

TEST(LinearSystem, SolvesRegularAndRefusesSingularSystems)
{
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    std::string what;
    std::vector<double> a, b;
    std::optional<std::vector<double>> x;
  };
  // Each case gives a with n * n entries for the n values of b; a nullopt expectation means the
  // solver returns no solution rather than throwing. In "needs a row swap" the first pivot is 0,
  // and the rows give x2 = 2 and then x1 = 3.
  const std::vector<Case> cases = {
    {"needs a row swap", {0, 1, 1, 0}, {2, 3}, std::vector<double>{3, 2}},
    {"3 x 3", {2, 1, 0, 1, 3, 1, 0, 1, 4}, {3, 5, 5}, std::vector<double>{1, 1, 1}},
    // The rule is relative: a tiny but regular matrix is solved (no absolute floor on pivots).
    {"scaled down", {1e-20, 0, 0, 2e-20}, {1e-20, 4e-20}, std::vector<double>{1, 2}},
    {"dependent rows", {1, 2, 2, 4}, {1, 2}, std::nullopt},
    {"zero", {0, 0, 0, 0}, {0, 0}, std::nullopt},
    {"infinite entry", {inf, 0, 0, 1}, {1, 1}, std::nullopt},
    {"NaN right-hand side", {1, 0, 0, 1}, {std::nan(""), 1}, std::nullopt},
  };
  for (const Case& c : cases)
  {
    const auto x = Math::solveLinearSystem(c.a, c.b);
    ASSERT_EQ(x.has_value(), c.x.has_value()) << c.what;
    if (!x) continue;
    ASSERT_EQ(x->size(), c.x->size()) << c.what;
    for (std::size_t i = 0; i < x->size(); ++i) EXPECT_NEAR((*x)[i], (*c.x)[i], 1e-12) << c.what;
  }
  // Three matrix entries form no square for two right-hand values, which is a size error rather
  // than an empty result.
  EXPECT_THROW(Math::solveLinearSystem({1, 2, 3}, {1, 2}), Exception::InvalidSize);
}

TEST(Statistics, PearsonCorrelationTakesTheCallersValueForAConstantRange)
{
  const std::vector<double> rising = {1, 2, 3, 4}, falling = {8, 6, 4, 2}, flat = {5, 5, 5, 5};
  EXPECT_DOUBLE_EQ(Math::pearsonCorrelation(rising, falling), -1.0);
  // With a constant range the two-argument form gives NaN, while the span overload returns its
  // third argument instead, whichever side is constant.
  EXPECT_TRUE(std::isnan(Math::pearsonCorrelation(rising, flat)));
  EXPECT_EQ(Math::pearsonCorrelation(std::span<const double>(rising), std::span<const double>(flat), 0.0), 0.0);
  EXPECT_EQ(Math::pearsonCorrelation(std::span<const double>(flat), std::span<const double>(rising), 0.0), 0.0);
  // Ranges of different lengths throw instead of being cut to the shorter one.
  EXPECT_THROW(Math::pearsonCorrelation(rising, std::vector<double>{1, 2}), Exception::InvalidSize);
}

TEST(Median, MiddleValuesOfOddEvenAndEmptyLists)
{
  struct Case
  {
    std::vector<double> values;
    double median, upper;
  };
  // Inputs are unsorted; for an even count median averages the two middle values ({4, 1, 3, 2}
  // gives 2.5 and {-1, 7} gives 3), while upperMedian takes the higher of them (3 and 7).
  const std::vector<Case> cases = {
    {{3, 1, 2}, 2, 2}, {{4, 1, 3, 2}, 2.5, 3}, {{-1, 7}, 3, 7}, {{5}, 5, 5}};
  for (const Case& c : cases)
  {
    EXPECT_EQ(median(c.values), c.median);
    EXPECT_EQ(upperMedian(c.values), c.upper);
  }
  // An empty list gives NaN from median, and upperMedian returns its second argument.
  EXPECT_TRUE(std::isnan(median({})));
  EXPECT_EQ(upperMedian({}, 0.0), 0.0);
}

TEST(Statistics, LeastSquaresLineNeedsAnXRange)
{
  struct Case
  {
    std::string what;
    std::vector<double> x, y;
    std::optional<std::pair<double, double>> line;
    std::vector<double> weight = {};
  };
  const std::vector<Case> cases = {
    {"exact line", {1, 2, 3, 4}, {5, 7, 9, 11}, std::make_pair(2.0, 3.0)},
    {"scatter", {0, 1, 2}, {0, 2, 1}, std::make_pair(0.5, 0.5)},
    {"one point", {2}, {3}, std::nullopt},
    {"equal x", {4, 4, 4}, {1, 2, 3}, std::nullopt},
    // Deviations of equal x values that are not exact in binary are rounding, not a range.
    {"equal inexact x", {1000.1, 1000.1, 1000.1}, {1, 2, 3}, std::nullopt},
    {"no points", {}, {}, std::nullopt},
    {"weighted scatter", {0, 1, 2}, {0, 2, 1}, std::make_pair(0.5, 0.75), {1, 2, 1}},
    {"weightless outlier", {0, 1, 2, 3}, {1, 3, 5, 100}, std::make_pair(2.0, 1.0), {1, 1, 1, 0}},
    {"weight on one x only", {0, 1, 2}, {1, 2, 3}, std::nullopt, {0, 3, 0}},
    {"no weight", {0, 1}, {1, 2}, std::nullopt, {0, 0}},
  };
  for (const Case& c : cases)
  {
    // An empty weight vector, as in the unweighted cases, is passed just like a real one.
    const auto line = Math::leastSquaresLine(c.x, c.y, c.weight);
    ASSERT_EQ(line.has_value(), c.line.has_value()) << c.what;
    if (!line) continue;
    EXPECT_NEAR(line->first, c.line->first, 1e-12) << c.what;
    EXPECT_NEAR(line->second, c.line->second, 1e-12) << c.what;
  }
}

// A level through values of which a third are far off: proposals are single values; a close
// miss costs its squared residual, a far one only the threshold squared.
TEST(Ransac, CheapestTruncatedCostWinsAndNothingOfferedKeepsTheInitialModel)
{
  std::vector<double> values;
  // Every third value (ten of thirty) is an outlier of 100 + i; the other twenty lie between 5.00
  // and 5.04.
  for (int i = 0; i < 30; ++i) values.push_back(i % 3 == 0 ? 100.0 + i : 5.0 + 0.01 * (i % 5));
  const auto residual = [&](double level, std::size_t i) { return values[i] - level; };
  const auto onePoint = [&](Math::RansacRandom& random, const auto& offer) {
    offer(values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)]);
  };
  // The last argument, -1.0, is the model returned when no proposal is ever offered, as the final
  // call checks.
  const double level = Math::ransacConsensus(values.size(), 1.0, 50, -1.0, onePoint, residual);
  // Under the truncated cost, a proposal from the cluster pays small squares for its twenty
  // members and only the capped cost for the ten outliers, so the winner is a cluster value within
  // 5.02 ± 0.021.
  EXPECT_NEAR(level, 5.02, 0.021);
  EXPECT_EQ(level, Math::ransacConsensus(values.size(), 1.0, 50, -1.0, onePoint, residual)); // fixed seed
  const auto nothing = [](Math::RansacRandom&, const auto&) {};
  EXPECT_EQ(Math::ransacConsensus(values.size(), 1.0, 50, -1.0, nothing, residual), -1.0);
}
