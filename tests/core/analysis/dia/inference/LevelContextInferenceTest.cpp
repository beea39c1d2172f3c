// Level and context inference: aggregation per context and error statistics per group.
#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

using namespace Zelvor;

namespace
{
  // Per run: targets 1..10 above every decoy, targets 11..20 spread among 200 decoys (101..300).
  std::vector<LevelContextInputRow> rows()
  {
    std::vector<LevelContextInputRow> input;
    for (std::int64_t run : {1, 2})
    {
      for (int i = 1; i <= 10; ++i) input.push_back({run, i, false, 100.0 + i + run});
      for (int i = 11; i <= 20; ++i) input.push_back({run, i, false, (i - 10) * 0.3 - 0.15 + run * 0.001});
      for (int k = 101; k <= 300; ++k) input.push_back({run, k, true, (k - 100) * 0.015 - 0.0075 + run * 0.001});
    }
    return input;
  }

  // pi0 with lambda 0.4: the spread targets have p-values 0.95, 0.85, ..., 0.05: six above 0.4,
  // pi0 = 6 / (20 * 0.6) = 0.5; the top ten have p = 1/201 and q = 0.5 * 20 / 201 / 10.
  void expectTopTenPass(const std::vector<LevelContextResultRow>& result)
  {
    for (const auto& row : result)
    {
      if (row.decoy) continue;
      if (row.id <= 10)
      {
        EXPECT_NEAR(row.pvalue, 1.0 / 201, 1e-12);
        EXPECT_NEAR(row.qvalue, 0.5 * 20 / 201 / 10, 1e-12);
      }
      else
      {
        EXPECT_GT(row.qvalue, 0.01) << row.id;
      }
    }
  }
} // namespace

TEST(LevelContextInference, ContextsShapeTheResult)
{
  LevelContextInferenceConfig config;
  config.error_estimation.pi0_lambda = {0.4};

  config.context = InferenceContext::Global;
  const auto global = LevelContextInference::infer(rows(), config);
  ASSERT_EQ(global.size(), 220u);
  for (const auto& row : global) EXPECT_FALSE(row.run_id.has_value());
  // Best score over the runs: entity 3 scores 100 + 3 + 2; rows ascend by identifier.
  EXPECT_DOUBLE_EQ(global[2].score, 105.0);
  EXPECT_EQ(global[2].id, 3);
  expectTopTenPass(global);

  config.context = InferenceContext::ExperimentWide;
  const auto wide = LevelContextInference::infer(rows(), config);
  ASSERT_EQ(wide.size(), 440u);
  EXPECT_EQ(*wide.front().run_id, 1);
  EXPECT_EQ(*wide.back().run_id, 2);
  // Over both runs: 400 decoys, p of the top = 1/401.
  EXPECT_NEAR(wide.front().pvalue, 1.0 / 401, 1e-12);

  config.context = InferenceContext::RunSpecific;
  const auto specific = LevelContextInference::infer(rows(), config);
  ASSERT_EQ(specific.size(), 440u);
  expectTopTenPass(specific);

  EXPECT_TRUE(LevelContextInference::infer({}, config).empty());
  EXPECT_THROW(LevelContextInference::infer({{1, 1, false, 1.0}}, config), Exception::MissingInformation);
}

// Decoys of present peptides meet their target's signal and score far below the decoys of
// absent peptides, which score like the absent peptides themselves. Against all decoys together
// the absent peptides look better than the null; each against its own decoy they do not.
TEST(LevelContextInference, PeptidesMeetTheirOwnDecoys)
{
  std::mt19937 rng(7);
  const auto null = [&] { return -std::log(std::uniform_real_distribution<double>(1e-12, 1.0)(rng)); };
  std::vector<LevelContextInputRow> input;
  constexpr std::int64_t PRESENT = 300, ABSENT = 300, DECOY = 100000;
  for (std::int64_t p = 1; p <= PRESENT + ABSENT; ++p)
  {
    const bool present = p <= PRESENT;
    input.push_back({std::nullopt, p, false, present ? 12.0 + null() : null()});
    LevelContextInputRow decoy{std::nullopt, DECOY + p, true, present ? -5.0 - null() : null()};
    decoy.counterpart_id = p;
    input.push_back(decoy);
  }
  LevelContextInferenceConfig config;
  int present_passing = 0, absent_passing = 0;
  for (const auto& row : LevelContextInference::infer(input, config))
    if (!row.decoy && row.qvalue <= 0.01) ++(row.id <= PRESENT ? present_passing : absent_passing);
  EXPECT_EQ(present_passing, PRESENT);
  // Against all decoys together 41 absent peptides pass.
  EXPECT_LE(absent_passing, 6) << "about 1% of " << PRESENT << " accepted";
}

// Absent real peptides meet the signal of present homologues and beat their own decoys more often
// than chance; so do the decoys of present peptides, which meet their target's signal. On the paired
// contest alone 18 absent peptides pass; the pooled null (all decoys together) holds them, and
// no peptide's q-value is below the one counted over all peptides and decoys.
TEST(LevelContextInference, AbsentPeptidesAheadOfTheirOwnDecoysHeldByAllDecoys)
{
  std::mt19937 rng(13);
  const auto null = [&] { return -std::log(std::uniform_real_distribution<double>(1e-12, 1.0)(rng)); };
  constexpr double MET_SIGNAL = 1.5;
  constexpr std::int64_t PRESENT = 300, ABSENT = 300, DECOY = 100000;
  std::vector<LevelContextInputRow> input;
  for (std::int64_t p = 1; p <= PRESENT + ABSENT; ++p)
  {
    const bool present = p <= PRESENT;
    input.push_back({std::nullopt, p, false, present ? 12.0 + null() : null() + MET_SIGNAL});
    LevelContextInputRow decoy{std::nullopt, DECOY + p, true, present ? null() + MET_SIGNAL : null()};
    decoy.counterpart_id = p;
    input.push_back(decoy);
  }
  // Decoys over targets at or above each score, over every row, made monotone.
  std::vector<const LevelContextInputRow*> by_score;
  for (const auto& row : input) by_score.push_back(&row);
  std::sort(by_score.begin(), by_score.end(), [](auto* a, auto* b) { return a->score > b->score; });
  std::map<std::int64_t, double> pooled;
  double decoys = 0, targets = 0;
  for (const auto* row : by_score)
  {
    (row->decoy ? decoys : targets) += 1;
    pooled[row->id] = std::min(1.0, decoys / std::max(targets, 1.0));
  }
  double running = 1.0;
  for (auto it = by_score.rbegin(); it != by_score.rend(); ++it)
  {
    running = std::min(running, pooled[(*it)->id]);
    pooled[(*it)->id] = running;
  }

  int present_passing = 0, absent_passing = 0;
  for (const auto& row : LevelContextInference::infer(input, LevelContextInferenceConfig()))
  {
    EXPECT_GE(row.qvalue, pooled.at(row.id) - 1e-12) << row.id;
    if (!row.decoy && row.qvalue <= 0.01) ++(row.id <= PRESENT ? present_passing : absent_passing);
  }
  EXPECT_EQ(present_passing, PRESENT);
  EXPECT_LE(absent_passing, 6) << "about 1% of " << PRESENT << " accepted";
}

// In every context the result does not depend on the order of the input rows, and a decoy meets
// its own target within its run: present peptides pass in each run, absent ones hardly.
TEST(LevelContextInference, RowOrderDoesNotMatterAndPairsStayInTheirRun)
{
  std::mt19937 rng(9);
  const auto null = [&] { return -std::log(std::uniform_real_distribution<double>(1e-12, 1.0)(rng)); };
  std::vector<LevelContextInputRow> input;
  constexpr std::int64_t PEPTIDES = 400, DECOY = 100000;
  for (std::int64_t run : {3, 1})
  {
    for (std::int64_t p = 1; p <= PEPTIDES; ++p)
    {
      const bool present = p % 2 == 0;
      input.push_back({run, p, false, present ? 12.0 + null() : null()});
      LevelContextInputRow decoy{run, DECOY + p, true, present ? -5.0 - null() : null()};
      decoy.counterpart_id = p;
      input.push_back(decoy);
    }
  }
  std::vector<LevelContextInputRow> shuffled = input;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const InferenceContext context :
       {InferenceContext::Global, InferenceContext::ExperimentWide, InferenceContext::RunSpecific})
  {
    LevelContextInferenceConfig config;
    config.context = context;
    const auto result = LevelContextInference::infer(input, config);
    const auto again = LevelContextInference::infer(shuffled, config);
    ASSERT_EQ(result.size(), again.size());
    std::map<std::int64_t, int> present_passing, absent_passing;
    for (std::size_t i = 0; i < result.size(); ++i)
    {
      const auto& a = result[i];
      const auto& b = again[i];
      EXPECT_TRUE(a.run_id == b.run_id && a.id == b.id && a.decoy == b.decoy && a.score == b.score &&
                  a.pvalue == b.pvalue && a.qvalue == b.qvalue && a.pep == b.pep)
        << i;
      if (i > 0) EXPECT_LT(std::make_pair(result[i - 1].run_id.value_or(0), result[i - 1].id),
                           std::make_pair(a.run_id.value_or(0), a.id));
      if (a.decoy || a.qvalue > 0.01) continue;
      ++(a.id % 2 == 0 ? present_passing : absent_passing)[a.run_id.value_or(0)];
    }
    for (const auto& [run, count] : present_passing) EXPECT_EQ(count, PEPTIDES / 2) << run;
    EXPECT_EQ(present_passing.size(), context == InferenceContext::Global ? 1u : 2u);
    for (const auto& [run, count] : absent_passing) EXPECT_LE(count, 6) << run;
  }
}

// pfdr divides the counted q-values of the picked competition by the chance of any rejection at
// their p-value: none gets smaller, some get larger, and the order by score holds.
TEST(LevelContextInference, PositiveFdrRaisesCountedQvalues)
{
  std::mt19937 rng(11);
  const auto null = [&] { return -std::log(std::uniform_real_distribution<double>(1e-12, 1.0)(rng)); };
  std::vector<LevelContextInputRow> input;
  for (std::int64_t p = 1; p <= 200; ++p)
  {
    input.push_back({std::nullopt, p, false, p <= 100 ? 3.0 + null() : null()});
    LevelContextInputRow decoy{std::nullopt, 1000 + p, true, null()};
    decoy.counterpart_id = p;
    input.push_back(decoy);
  }
  LevelContextInferenceConfig config;
  const auto plain = LevelContextInference::infer(input, config);
  config.error_estimation.pfdr = true;
  const auto positive = LevelContextInference::infer(input, config);
  ASSERT_EQ(plain.size(), positive.size());
  int raised = 0;
  for (std::size_t i = 0; i < plain.size(); ++i)
  {
    EXPECT_GE(positive[i].qvalue, plain[i].qvalue) << plain[i].id;
    if (positive[i].qvalue > plain[i].qvalue) ++raised;
    // Among the survivors of the competition (the others keep q-value 1).
    for (std::size_t j = 0; j < plain.size(); ++j)
      if (plain[j].score > plain[i].score && plain[j].qvalue < 1 && plain[i].qvalue < 1)
        EXPECT_LE(positive[j].qvalue, positive[i].qvalue);
  }
  EXPECT_GT(raised, 0);
}
