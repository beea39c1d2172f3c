// Error statistics on hand-computed inputs.
#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/analysis/dia/rescoring/SemiSupervisedLearner.h>
#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Zelvor;

namespace
{
  // Ten p-values; with lambda 0.5 three lie above it: pi0 = 3 / (10 * 0.5) = 0.6.
  const std::vector<double> P = {0.001, 0.002, 0.005, 0.01, 0.02, 0.03, 0.2, 0.6, 0.8, 0.9};

  ErrorEstimationConfig singleLambda(double lambda)
  {
    ErrorEstimationConfig config;
    config.pi0_lambda = {lambda};
    return config;
  }
} // namespace

TEST(ErrorEstimation, Pi0AndQvaluesByHand)
{
  struct Case
  {
    double lambda;
    double pi0;
  };
  // #{p > lambda} / (m (1 - lambda)), at most 1.
  for (const Case& c : {Case{0.5, 0.6}, Case{0.1, 4.0 / 9.0}, Case{0.7, 2.0 / 3.0}, Case{0.0, 1.0}})
  {
    EXPECT_NEAR(ErrorEstimation::pi0(P, singleLambda(c.lambda)), c.pi0, 1e-12) << "lambda " << c.lambda;
  }

  // q_i = pi0 m p_(i) / i, then the running minimum from the largest p: pi0 0.6, m 10.
  const std::vector<double> expected = {0.006, 0.006, 0.01, 0.015, 0.024, 0.03, 1.2 / 7, 0.45, 4.8 / 9, 0.54};
  const std::vector<double> q = ErrorEstimation::qvalues(P, 0.6, false);
  for (std::size_t i = 0; i < P.size(); ++i) EXPECT_NEAR(q[i], expected[i], 1e-12) << i;

  // Ties share the rank of the last of them; a later smaller value lowers earlier ones.
  const std::vector<double> tied = ErrorEstimation::qvalues({0.04, 0.01, 0.04, 0.05}, 1.0, false);
  // ranks: 0.01 -> 1 (0.04), 0.04 x2 -> 3 (0.0533), 0.05 -> 4 (0.05): 0.0533 falls to 0.05.
  EXPECT_NEAR(tied[1], 0.04, 1e-12);
  EXPECT_NEAR(tied[0], 0.05, 1e-12);
  EXPECT_NEAR(tied[2], 0.05, 1e-12);
  EXPECT_NEAR(tied[3], 0.05, 1e-12);

  // Positive FDR divides by 1 - (1 - p)^m: for p 0.5 alone, 1 * 1 * 0.5 / 0.5 = 1.
  EXPECT_NEAR(ErrorEstimation::qvalues({0.5}, 1.0, true)[0], 1.0, 1e-12);
  // {0.1, 0.5}: 0.2 / 0.19 for 0.1, lowered to the 0.5 / 0.75 of the larger p-value.
  EXPECT_NEAR(ErrorEstimation::qvalues({0.1, 0.5}, 1.0, true)[0], 0.5 / 0.75, 1e-12);
}

TEST(ErrorEstimation, EmpiricalAndParametricPvalues)
{
  // (#decoys >= s + 1) / (#decoys + 1) with decoys {0, 1, 2, 3.5}.
  const std::vector<double> decoys = {0, 1, 2, 3.5};
  const std::vector<double> p = ErrorEstimation::pvalues({5, 3.5, 3, 1, -1}, decoys, false);
  const std::vector<double> expected = {0.2, 0.4, 0.4, 0.8, 1.0};
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], expected[i], 1e-12) << i;

  // Normal fit (mean 1.625, sd 1.493): the mean gives 0.5.
  const double mean = (0 + 1 + 2 + 3.5) / 4.0;
  EXPECT_NEAR(ErrorEstimation::pvalues({mean}, decoys, true)[0], 0.5, 1e-12);
  EXPECT_THROW(ErrorEstimation::pvalues({1.0}, {}, false), Exception::MissingInformation);
}

TEST(ErrorEstimation, Pi0GridMethods)
{
  // Uniform p-values: every lambda estimates about 1, both methods give 1 (capped).
  std::vector<double> uniform;
  for (int i = 0; i < 1000; ++i) uniform.push_back((i + 0.5) / 1000.0);
  ErrorEstimationConfig config;
  EXPECT_NEAR(ErrorEstimation::pi0(uniform, config), 1.0, 1e-9);
  config.pi0_method = "smoother";
  EXPECT_NEAR(ErrorEstimation::pi0(uniform, config), 1.0, 1e-9);

  // Half of them true (p near 0): pi0 about 0.5 from the grid.
  std::vector<double> mixed(uniform.begin(), uniform.begin() + 500);
  for (int i = 0; i < 500; ++i) mixed[i] = (i + 0.5) / 1000.0 * 2; // null half, uniform on (0, 1)
  for (int i = 0; i < 500; ++i) mixed.push_back(1e-6 * (i + 1));
  for (const char* method : {"bootstrap", "smoother"})
  {
    config.pi0_method = method;
    for (bool log_pi0 : {false, true})
    {
      config.pi0_smooth_log_pi0 = log_pi0;
      EXPECT_NEAR(ErrorEstimation::pi0(mixed, config), 0.5, 0.02) << method;
    }
  }
}

TEST(ErrorEstimation, LocalFdrIsBoundedAndMonotone)
{
  std::vector<double> p;
  for (int i = 0; i < 400; ++i) p.push_back((i + 0.5) / 400.0);
  for (int i = 0; i < 400; ++i) p.push_back(1e-5 * (i + 1));
  for (const char* transformation : {"probit", "logit"})
  {
    ErrorEstimationConfig config;
    config.lfdr_transformation = transformation;
    const std::vector<double> pep = ErrorEstimation::localFdr(p, 0.5, config);
    // Sorted by p, the PEPs never decrease and stay within [0, 1].
    for (std::size_t i = 0; i < 400; ++i)
    {
      EXPECT_GE(pep[i], 0.0);
      EXPECT_LE(pep[i], 1.0);
    }
    for (std::size_t i = 401; i < 800; ++i) EXPECT_GE(pep[i], pep[i - 1]) << transformation;
    // Strong evidence gets a small PEP, the null a large one.
    EXPECT_LT(pep[400], 0.05) << transformation;
    EXPECT_GT(pep[399], 0.4) << transformation;
  }
}

TEST(ErrorEstimation, EstimateReadsOffOtherScores)
{
  // Targets {10, 9, 8, 0.5}, decoys {0, 1, 2, 3}: target p = 0.2, 0.2, 0.2, 0.8.
  ErrorEstimationConfig config;
  config.pi0_lambda = {0.5};
  // pi0: one of four p-values > 0.5 -> 1 / (4 * 0.5) = 0.5.
  const ErrorStatistics stats = ErrorEstimation::estimate({10, 9, 8, 0.5, 3}, {10, 9, 8, 0.5}, {0, 1, 2, 3}, config);
  EXPECT_NEAR(stats.pi0, 0.5, 1e-12);
  // q of the three tied p = 0.2: 0.5 * 4 * 0.2 / 3.
  EXPECT_NEAR(stats.qvalue[0], 0.4 / 3, 1e-12);
  EXPECT_NEAR(stats.qvalue[2], 0.4 / 3, 1e-12);
  // The decoy score 3 has p 0.4, 0.5 * 4 * 0.4 / 3 from the p-values; counted, one decoy over three
  // targets at or above it (lower thresholds give more): 1 / 3.
  EXPECT_NEAR(stats.pvalue[4], 0.4, 1e-12);
  EXPECT_NEAR(stats.qvalue[4], 1.0 / 3, 1e-12);
  // The target 0.5: 0.5 * 4 * 0.8 / 4 from the p-values, three decoys over four targets counted.
  EXPECT_NEAR(stats.qvalue[3], 0.75, 1e-12);
}

// Half the targets absent, scoring like the decoys: the q-values estimated with pi0 (about 0.5)
// would be half the counted ones, and twice the accepted absent targets would pass. No q-value is
// below the counted one, whatever the pi0 grid; the p-values and the order stay.
TEST(ErrorEstimation, QvaluesNoLowerThanCounted)
{
  std::vector<double> targets, decoys;
  for (int i = 0; i < 300; ++i) targets.push_back(4.0 + i * 0.01);          // present: above every decoy
  for (int i = 0; i < 300; ++i) targets.push_back(-3.0 + 7.0 * i / 299.0); // absent: spread like the decoys
  for (int i = 0; i < 600; ++i) decoys.push_back(-3.0 + 7.0 * i / 599.0);
  std::vector<double> scores = targets;
  scores.insert(scores.end(), decoys.begin(), decoys.end());
  for (const auto& config : {ErrorEstimationConfig(), singleLambda(0.5)})
  {
    const ErrorStatistics stats = ErrorEstimation::estimate(scores, targets, decoys, config);
    EXPECT_NEAR(stats.pi0, 0.5, 0.05);
    for (std::size_t i = 0; i < scores.size(); ++i)
    {
      // Counted by hand: decoys over targets at or above each threshold at or below the score.
      double least = 1.0;
      std::vector<double> thresholds = targets;
      thresholds.push_back(scores[i]);
      for (double threshold : thresholds)
      {
        if (threshold > scores[i]) continue;
        const auto at_least = [&](const std::vector<double>& v) {
          return static_cast<double>(std::count_if(v.begin(), v.end(), [&](double s) { return s >= threshold; }));
        };
        least = std::min(least, at_least(decoys) / at_least(targets));
      }
      EXPECT_GE(stats.qvalue[i], least - 1e-12) << scores[i];
      EXPECT_LE(stats.qvalue[i], std::max(least, 1.0 / 601 * 600 / 300 * 1.01)) << scores[i];
    }
    std::size_t absent_passing = 0;
    for (std::size_t i = 300; i < 600; ++i) absent_passing += stats.qvalue[i] <= 0.01;
    EXPECT_LE(absent_passing, 3u); // about 1% of the 300 present
  }
}

// Candidates without any peak group (most decoys of a clean run) rank below every score. Left out,
// the few scored decoys make a coarse null (p-values no lower than 1 / (#decoys + 1)) and pi0 is
// taken from the scored targets alone; counted, the present targets pass at 1% with at most 1%
// absent ones among them, the same when the same run is given twice.
TEST(ErrorEstimation, UnscoredCandidatesCountInTheNull)
{
  struct Candidates
  {
    std::vector<double> targets, decoys;
    std::size_t unscored_targets = 0, unscored_decoys = 0;
  };
  Candidates one;
  for (int i = 0; i < 200; ++i) one.targets.push_back(5.0 + 0.01 * i); // present: above every decoy
  // Absent targets are like the decoys: one in twelve has a peak group.
  for (int i = 0; i < 15; ++i) one.targets.push_back(-2.0 + 4.0 * i / 14.0);
  for (int i = 0; i < 30; ++i) one.decoys.push_back(-2.0 + 4.0 * i / 29.0);
  one.unscored_targets = 165;
  one.unscored_decoys = 330;
  Candidates twice = one;
  twice.targets.insert(twice.targets.end(), one.targets.begin(), one.targets.end());
  twice.decoys.insert(twice.decoys.end(), one.decoys.begin(), one.decoys.end());
  twice.unscored_targets *= 2;
  twice.unscored_decoys *= 2;

  const ErrorEstimationConfig config;
  auto stats = [&](const Candidates& c, bool count_unscored) {
    return ErrorEstimation::estimate(c.targets, c.targets, c.decoys, config, count_unscored ? c.unscored_targets : 0,
                                     count_unscored ? c.unscored_decoys : 0);
  };
  const ErrorStatistics single = stats(one, true);
  const ErrorStatistics repeated = stats(twice, true);
  EXPECT_NEAR(single.pi0, 180.0 / 380.0, 0.1); // the absent share of the targets
  std::size_t absent_passing = 0;
  std::size_t absent_passing_repeated = 0;
  for (std::size_t i = 0; i < one.targets.size(); ++i)
  {
    const bool present = i < 200;
    if (present) EXPECT_LE(single.qvalue[i], 0.01) << i;
    else absent_passing += single.qvalue[i] <= 0.01 ? 1 : 0;
    for (const std::size_t copy : {i, i + one.targets.size()})
    {
      if (present) EXPECT_NEAR(repeated.qvalue[copy], single.qvalue[i], 0.002) << i;
      else absent_passing_repeated += repeated.qvalue[copy] <= 0.01 ? 1 : 0;
    }
  }
  EXPECT_LE(absent_passing, 2u);
  EXPECT_LE(absent_passing_repeated, 4u);
  // An unscored candidate is a null draw: the p-value of a score above all decoys is 1 / (n + 1).
  EXPECT_NEAR(single.pvalue[0], 1.0 / (30 + 330 + 1), 1e-12);
  // Decoys that all lack a score still give p-values; none at all is an error.
  EXPECT_NEAR(ErrorEstimation::pvalues({1.0}, {}, false, 9)[0], 0.1, 1e-12);
  EXPECT_THROW(ErrorEstimation::pvalues({1.0}, {}, false, 0), Exception::MissingInformation);
}

TEST(SemiSupervisedLearner, TargetDecoyQvalues)
{
  // Descending: T T D T D -> decoys/targets: 0, 0, 1/2, 1/3, 2/3, then running minimum from the end.
  const std::vector<double> q =
    SemiSupervisedLearner::targetDecoyQvalues({5, 4, 3, 2, 1}, {false, false, true, false, true});
  const std::vector<double> expected = {0, 0, 1.0 / 3, 1.0 / 3, 2.0 / 3};
  for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], expected[i], 1e-12) << i;

  const std::vector<int> ranks = SemiSupervisedLearner::ranksInGroup({1, 3, 2, 5}, {7, 7, 7, 8});
  EXPECT_EQ(ranks, (std::vector<int>{3, 1, 2, 1}));
}

// After a target-decoy competition q-values come from counting: decoys over targets at each
// threshold, monotone, ties as one threshold; a few decoys give no floor above zero.
TEST(ErrorEstimation, CountedQvaluesAfterCompetition)
{
  struct Case
  {
    std::vector<double> scores;
    std::vector<char> decoy;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
    // every target above every decoy: q = 0 for them
    {{9, 8, 7, 1, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 1.0 / 3.0, 2.0 / 3.0}},
    // a decoy among the targets: 1/2 at its score, carried down to 1/3 below
    {{9, 8, 7, 6, 5}, {0, 1, 0, 0, 1}, {0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 2.0 / 3.0}},
    // a tie of a target and a decoy is one threshold
    {{5, 5, 4}, {0, 1, 0}, {0.5, 0.5, 0.5}},
    // decoys only: at most 1
    {{3, 2}, {1, 1}, {1, 1}},
  };
  for (const auto& c : cases)
  {
    const auto q = ErrorEstimation::countedQvalues(c.scores, c.decoy);
    ASSERT_EQ(q.size(), c.expected.size());
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], c.expected[i], 1e-12) << "case of " << c.scores.size() << ", index " << i;
  }
}

// The targets within an FDR, counted without sorting, are those whose counted q-value of all
// scores together is within it: ties of targets and decoys, both zeros, magnitudes far apart,
// infinities, and scores so close that the threshold falls among many in one bucket of keys.
TEST(ErrorEstimation, CountedPassingAsCountedQvalues)
{
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937 random(23);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> close(1.0, 1.06);
  struct Case
  {
    const char* name;
    std::vector<double> targets, decoys;
  };
  std::vector<Case> cases = {{"none", {}, {}}, {"targets only", {3, 2, 2}, {}}, {"decoys only", {}, {1, 0}},
                             {"tied", {5, 5, 4, 0.0, -0.0}, {5, 4, -0.0, 0.0}}};
  Case drawn{"drawn", {}, {}}, small{"small integers", {}, {}}, kinds{"kinds", {}, {}}, dense{"one bucket", {}, {}};
  const std::vector<double> magnitudes = {0.0, -0.0, 1e-300, -1e-300, 1e300, -1e300, inf, -inf, 2.5, -2.5};
  for (int i = 0; i < 4000; ++i)
  {
    const bool decoy = i % 2 == 1;
    (decoy ? drawn.decoys : drawn.targets).push_back(normal(random) + (decoy ? 0.0 : 1.5));
    (decoy ? small.decoys : small.targets).push_back(static_cast<double>(random() % 10) + (decoy ? 0 : 2));
    (decoy ? kinds.decoys : kinds.targets).push_back(magnitudes[random() % magnitudes.size()]);
    (decoy ? dense.decoys : dense.targets).push_back(close(random) + (decoy ? 0.0 : 0.005));
  }
  cases.insert(cases.end(), {drawn, small, kinds, dense});
  for (const Case& c : cases)
  {
    std::vector<double> scores = c.targets;
    scores.insert(scores.end(), c.decoys.begin(), c.decoys.end());
    std::vector<char> decoy(scores.size(), 0);
    std::fill(decoy.begin() + static_cast<std::ptrdiff_t>(c.targets.size()), decoy.end(), 1);
    const std::vector<double> q = ErrorEstimation::countedQvalues(scores, decoy);
    for (const double fdr : {0.0, 0.01, 0.05, 0.15, 0.5, 1.0, 2.0})
    {
      std::size_t expected = 0;
      for (std::size_t i = 0; i < c.targets.size(); ++i) expected += q[i] <= fdr;
      EXPECT_EQ(ErrorEstimation::countedPassing(c.targets, c.decoys, fdr), expected) << c.name << ", FDR " << fdr;
    }
  }
}
