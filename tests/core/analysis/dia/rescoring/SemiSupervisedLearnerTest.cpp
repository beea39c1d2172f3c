// Semi-supervised learning: separation on generated scores and no row scored by a model that saw it.
#include <zelvor/analysis/dia/rescoring/SemiSupervisedLearner.h>
#include <zelvor/base/ThreadBudget.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

using namespace Zelvor;

namespace
{
  // 600 targets (half true, shifted in two of three scores) and 600 decoys, one row per group.
  SemiSupervisedInput generated()
  {
    SemiSupervisedInput input;
    input.rows = 1200;
    input.columns = 3;
    std::mt19937 random(5);
    std::normal_distribution<double> normal;
    for (std::size_t r = 0; r < input.rows; ++r)
    {
      const bool decoy = r >= 600;
      const bool real = r < 300;
      input.values.push_back(normal(random) + (real ? 2.0 : 0.0));
      input.values.push_back(normal(random) + (real ? 1.5 : 0.0));
      input.values.push_back(normal(random));
      input.group.push_back(static_cast<std::int64_t>(r));
      input.fold_key.push_back(static_cast<std::int64_t>(r));
      input.decoy.push_back(decoy);
    }
    return input;
  }

  // Scores full of ties: small integers, exact zeros of both signs, missing values, a column of
  // one value and groups of one to three rows (a few of them mixing targets and decoys).
  SemiSupervisedInput tiedInput(std::int64_t rows = 3000)
  {
    std::mt19937 random(17);
    std::normal_distribution<double> normal;
    SemiSupervisedInput input;
    input.columns = 6;
    for (std::int64_t group = 0, r = 0; r < rows; ++r)
    {
      if (r > 0 && random() % 3 == 0) ++group;
      const bool decoy = group % 2 == 1 || (group % 97 == 0 && r % 2 == 0);
      const bool real = !decoy && group % 4 == 0;
      const double shift = real ? 1.0 : 0.0;
      input.values.push_back(static_cast<double>(random() % 6) + 2.0 * shift);
      input.values.push_back(random() % 10 == 0 ? std::numeric_limits<double>::quiet_NaN() : normal(random) + shift);
      input.values.push_back(random() % 3 == 0 ? (random() % 2 ? 0.0 : -0.0) : normal(random) - shift);
      input.values.push_back(static_cast<double>(static_cast<int>(random() % 3) - 1) * (real ? 2.0 : 1.0));
      input.values.push_back(std::round((normal(random) + shift) * 4.0) / 4.0);
      input.values.push_back(7.0);
      input.group.push_back(group);
      input.fold_key.push_back(group);
      input.decoy.push_back(decoy);
    }
    input.rows = input.group.size();
    return input;
  }

  // FNV-1a of the scores' bits.
  std::uint64_t digest(const std::vector<double>& scores)
  {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const double score : scores)
    {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &score, sizeof bits);
      for (int byte = 0; byte < 8; ++byte) hash = (hash ^ ((bits >> (8 * byte)) & 0xFF)) * 1099511628211ULL;
    }
    return hash;
  }
} // namespace

TEST(SemiSupervisedLearner, SeparatesAndNeverScoresWithItsOwnModel)
{
  SemiSupervisedInput input = generated();
  SemiSupervisedConfig config;
  const std::vector<double> scores = SemiSupervisedLearner::score(input, config);
  // The same input gives the same scores.
  EXPECT_EQ(SemiSupervisedLearner::score(input, config), scores);

  // True targets score well above decoys: more than two decoy standard deviations above their mean.
  double true_mean = 0.0, decoy_mean = 0.0, decoy_ss = 0.0;
  for (std::size_t r = 0; r < 300; ++r) true_mean += scores[r] / 300;
  for (std::size_t r = 600; r < 1200; ++r) decoy_mean += scores[r] / 600;
  for (std::size_t r = 600; r < 1200; ++r) decoy_ss += (scores[r] - decoy_mean) * (scores[r] - decoy_mean);
  EXPECT_GT(true_mean - decoy_mean, 2.0 * std::sqrt(decoy_ss / 599));
  // One scale for all folds: the median decoy lies near -1, the median passing target at 0.
  std::vector<double> decoys(scores.begin() + 600, scores.end());
  std::nth_element(decoys.begin(), decoys.begin() + 300, decoys.end());
  EXPECT_NEAR(decoys[300], -1.0, 0.2);

  // Changing one row changes the models of the other folds only: the rows of its own fold keep
  // their scores exactly (about a third of all rows), every other row may move.
  input.values[0] = 50.0;
  input.values[1] = -50.0;
  const std::vector<double> changed = SemiSupervisedLearner::score(input, config);
  std::size_t same = 0;
  for (std::size_t r = 1; r < input.rows; ++r) same += changed[r] == scores[r];
  EXPECT_GT(same, input.rows / 4);
  EXPECT_LT(same, input.rows / 2);
}

// A score whose true targets sit in a narrow band inside the spread of decoys and false targets
// (as a deviation from an expected value does) separates only non-linearly: the boosted trees
// find half again as many true targets at 1% as the linear discriminant alone, and few false ones.
TEST(SemiSupervisedLearner, TreesUseScoresNoLinearWeightCanUse)
{
  SemiSupervisedInput input;
  input.rows = 4000;
  input.columns = 2;
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  // Rows 0-999 true targets, 1000-1999 false targets, 2000-3999 decoys.
  for (std::size_t r = 0; r < input.rows; ++r)
  {
    const bool real = r < 1000;
    input.values.push_back(normal(random) + (real ? 2.0 : 0.0));
    input.values.push_back(normal(random) * (real ? 0.1 : 2.0));
    input.group.push_back(static_cast<std::int64_t>(r));
    input.fold_key.push_back(static_cast<std::int64_t>(r));
    input.decoy.push_back(r >= 2000);
  }
  const auto accepted = [&](bool trees) {
    SemiSupervisedConfig config;
    config.boosted_trees = trees;
    const std::vector<double> scores = SemiSupervisedLearner::score(input, config);
    const std::vector<double> q = SemiSupervisedLearner::targetDecoyQvalues(scores, input.decoy);
    std::pair<std::size_t, std::size_t> true_false{0, 0};
    for (std::size_t r = 0; r < 2000; ++r)
      if (q[r] <= 0.01) ++(r < 1000 ? true_false.first : true_false.second);
    return true_false;
  };
  const auto [linear_true, linear_false] = accepted(false);
  const auto [trees_true, trees_false] = accepted(true);
  EXPECT_GT(trees_true, linear_true * 3 / 2);
  EXPECT_LE(trees_false, std::max<std::size_t>(linear_false, 10));
}

// Rows by descending score, NaN after every number, ties (both zeros alike, NaN with NaN) in row
// order. Checked against hand-written orders and, for long runs, against the properties that
// define the order (a permutation, scores never rising, tied rows ascending), not a comparator.
TEST(SemiSupervisedLearner, DescendingOrderIsTotalWithNaNLast)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::vector<double>, std::vector<std::size_t>>> written = {
    {{}, {}},
    {{1.0}, {0}},
    {{2.0, 3.0, 2.0, 1.0, 3.0}, {1, 4, 0, 2, 3}},
    {{0.0, -0.0, 1.0, -0.0, 0.0}, {2, 0, 1, 3, 4}},
    {{-inf, 1.0, inf, 1.0, -inf}, {2, 1, 3, 0, 4}},
    {{1.0, nan, 3.0, 2.0, nan, 3.0}, {2, 5, 3, 0, 1, 4}},
    {{nan, nan, -inf}, {2, 0, 1}},
    {{nan, 5.0, nan, -1.0, 5.0}, {1, 4, 3, 0, 2}},
  };
  for (const auto& [scores, expected] : written) EXPECT_EQ(SemiSupervisedLearner::descendingOrder(scores), expected);

  std::mt19937 random(3);
  std::vector<double> drawn;
  for (int i = 0; i < 2000; ++i) drawn.push_back(static_cast<double>(random() % 50) / 7.0);
  // Both signs, both zeros, infinities, subnormals and magnitudes far apart, many of them tied.
  const std::vector<double> kinds = {0.0, -0.0, inf, -inf, 4.9e-324, -4.9e-324, 1e-300, -1e300, 1e300, -2.5, 2.5, 3.0};
  std::vector<double> mixed;
  for (int i = 0; i < 5000; ++i)
  {
    const double kind = kinds[random() % kinds.size()];
    mixed.push_back(random() % 2 ? kind : kind * static_cast<double>(1 + random() % 1000) / 1000.0);
  }
  std::vector<double> mixed_with_nan = mixed;
  for (std::size_t i = 0; i < mixed_with_nan.size(); i += 1 + random() % 40) mixed_with_nan[i] = nan;
  for (const auto* scores : {&drawn, &mixed, &mixed_with_nan})
  {
    const std::vector<std::size_t> order = SemiSupervisedLearner::descendingOrder(*scores);
    ASSERT_EQ(order.size(), scores->size());
    std::vector<std::size_t> rows = order;
    std::sort(rows.begin(), rows.end());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], i) << "not a permutation";
    for (std::size_t i = 1; i < order.size(); ++i)
    {
      const double before = (*scores)[order[i - 1]], after = (*scores)[order[i]];
      const bool tied = (std::isnan(before) && std::isnan(after)) || before == after;
      if (std::isnan(before))
      {
        ASSERT_TRUE(std::isnan(after)) << "a number after NaN at " << i;
      }
      else if (!std::isnan(after))
      {
        ASSERT_GE(before, after) << "rising at " << i;
      }
      if (tied)
      {
        ASSERT_LT(order[i - 1], order[i]) << "tie out of row order at " << i;
      }
    }
  }
}

// The learnt scores, bit for bit, of the implementation before the start candidates were counted
// column by column and the discriminant's sums taken four rows at a time: ties in every score
// (the start's best row of a group, its class and the q-value thresholds), missing values, both
// zeros. With the trees, with the linear iterations alone, and from the start candidates alone.
TEST(SemiSupervisedLearner, ScoresOfTiedInputsStayAsTheyWere)
{
  const SemiSupervisedInput input = tiedInput();
  SemiSupervisedConfig config;
  EXPECT_EQ(digest(SemiSupervisedLearner::score(input, config)), 0xa3af61ed1f5cc29bULL);
  config.boosted_trees = false;
  EXPECT_EQ(digest(SemiSupervisedLearner::score(input, config)), 0x6224dbda12a32c44ULL);
  config.iterations = 1;
  EXPECT_EQ(digest(SemiSupervisedLearner::score(input, config)), 0x598bf0a28d267110ULL);
}

// Rows enough for several blocks of the linear scores and of the trees' predictions, which run on
// all cores: the same bits at one and at four threads, and those of the implementation before.
TEST(SemiSupervisedLearner, ScoresAreTheSameAtEveryThreadCount)
{
  const SemiSupervisedInput input = tiedInput(30000);
  const SemiSupervisedConfig config;
  const unsigned before = ThreadBudget::threads();
  std::vector<std::uint64_t> digests;
  for (const unsigned threads : {1u, 4u})
  {
    ThreadBudget::set(threads);
    digests.push_back(digest(SemiSupervisedLearner::score(input, config)));
  }
  ThreadBudget::set(before);
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_EQ(digests[0], 0xe913d39e714c5c99ULL);
}
