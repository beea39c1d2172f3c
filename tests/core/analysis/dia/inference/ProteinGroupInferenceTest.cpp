// Protein groups: parsimony over identified peptides, decoy groups mirroring target groups,
// best-evidence scores and picked target-decoy competition.
#include <zelvor/analysis/dia/inference/LevelContextInference.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace Zelvor;

namespace
{
  constexpr std::int64_t DECOY = 100000; // decoy protein of target p: DECOY + p

  // Target and decoy rows of a library: every target peptide has a decoy peptide (naming it) on
  // the decoys of its proteins. True peptides score high, the others (absent peptides, decoys, twins of
  // present peptides that are no evidence of their own) from one null (exponential) distribution.
  struct Library
  {
    std::vector<LevelContextInputRow> rows;
    std::int64_t next_peptide = 1;
    std::mt19937 rng{11};

    double null()
    {
      return -std::log(std::uniform_real_distribution<double>(1e-12, 1.0)(rng));
    }

    // `decoy_shift` moves the decoy's null score (decoys that meet their target's signal).
    void peptide(const std::vector<std::int64_t>& proteins, double target_score, double decoy_shift = 0.0)
    {
      const std::int64_t target = next_peptide++, decoy = next_peptide++;
      const double decoy_score = null() + decoy_shift;
      for (std::int64_t p : proteins)
      {
        rows.push_back({std::nullopt, p, false, target_score, target, std::nullopt});
        rows.push_back({std::nullopt, DECOY + p, true, decoy_score, decoy, p, target});
      }
    }
  };

  std::map<std::int64_t, LevelContextResultRow> inferGlobal(const std::vector<LevelContextInputRow>& rows)
  {
    LevelContextInferenceConfig config;
    config.level = InferenceLevel::Protein;
    config.context = InferenceContext::Global;
    std::map<std::int64_t, LevelContextResultRow> by_protein;
    for (const auto& row : LevelContextInference::infer(rows, config)) by_protein[row.id] = row;
    return by_protein;
  }
} // namespace

TEST(ProteinGroupInference, SharedOnlyGroupReportedTwinOnlyProteinRejected)
{
  Library lib;
  for (std::int64_t p = 1; p <= 150; ++p) // present, two peptides each
    for (int k = 0; k < 2; ++k) lib.peptide({p}, 8.0 + lib.null());
  for (std::int64_t p = 151; p <= 450; ++p) // absent
    for (int k = 0; k < 2; ++k) lib.peptide({p}, lib.null());
  // 2001 and 2002 are seen only through two peptides they share; their own peptides are absent.
  // 2003 holds one of the shared peptides only.
  lib.peptide({2001, 2002, 2003}, 9.0);
  lib.peptide({2001, 2002}, 9.5);
  lib.peptide({2001}, lib.null());
  lib.peptide({2002}, lib.null());
  // 3000: eight twins of present peptides, no better than chance each.
  for (int k = 0; k < 8; ++k) lib.peptide({3000}, lib.null());

  const auto result = inferGlobal(lib.rows);
  for (std::int64_t p = 1; p <= 150; ++p) EXPECT_LE(result.at(p).qvalue, 0.01) << p;
  ASSERT_TRUE(result.count(2001) && result.count(2002));
  EXPECT_LE(result.at(2001).qvalue, 0.01);
  EXPECT_DOUBLE_EQ(result.at(2001).score, 9.5);
  EXPECT_DOUBLE_EQ(result.at(2002).qvalue, result.at(2001).qvalue);
  EXPECT_FALSE(result.count(2003)) << "a subset protein is no group of its own";
  ASSERT_TRUE(result.count(3000));
  EXPECT_GT(result.at(3000).qvalue, 0.01) << "score " << result.at(3000).score;
  // The decoy group of 2001/2002 mirrors it, and lost the competition.
  ASSERT_TRUE(result.count(DECOY + 2001) && result.count(DECOY + 2002));
  EXPECT_DOUBLE_EQ(result.at(DECOY + 2001).score, result.at(DECOY + 2002).score);
  EXPECT_DOUBLE_EQ(result.at(DECOY + 2001).qvalue, 1.0);
  // Absent proteins accepted at 1%: about 1% of the ~150 accepted, with room for chance.
  std::size_t passing_absent = 0;
  for (std::int64_t p = 151; p <= 450; ++p) passing_absent += result.count(p) && result.at(p).qvalue <= 0.01;
  EXPECT_LE(passing_absent, 3u);
}

// False groups that beat their own decoys more often than chance (here: twins scoring like the
// decoys of present proteins, which meet their targets' signal) do not pass on the paired contest
// alone: the decoy groups of all proteins hold them.
TEST(ProteinGroupInference, FalseGroupsAheadOfTheirOwnDecoysHeldByAllDecoyGroups)
{
  Library lib;
  constexpr double MET_SIGNAL = 1.5;
  for (std::int64_t p = 1; p <= 150; ++p)
    for (int k = 0; k < 2; ++k) lib.peptide({p}, 10.0 + lib.null(), MET_SIGNAL);
  for (std::int64_t p = 151; p <= 300; ++p)
    for (int k = 0; k < 2; ++k) lib.peptide({p}, lib.null() + MET_SIGNAL);

  const auto result = inferGlobal(lib.rows);
  std::size_t present = 0, false_groups = 0;
  for (std::int64_t p = 1; p <= 300; ++p)
    if (result.count(p) && result.at(p).qvalue <= 0.01) ++(p <= 150 ? present : false_groups);
  EXPECT_EQ(present, 150u);
  EXPECT_LE(false_groups, 2u);
}

// Without peptides (older callers) the rows are entities of their own, as at peptide level; per
// run, every member of a group gets a row in every run the group is seen in.
TEST(ProteinGroupInference, ContextsAndRowsWithoutPeptides)
{
  Library lib;
  for (std::int64_t p = 1; p <= 150; ++p) lib.peptide({p, p + 1000}, 8.0 + lib.null());
  for (std::int64_t p = 151; p <= 400; ++p) lib.peptide({p}, lib.null());
  std::vector<LevelContextInputRow> two_runs;
  for (std::int64_t run : {7, 9})
    for (auto row : lib.rows)
    {
      row.run_id = run;
      two_runs.push_back(row);
    }
  LevelContextInferenceConfig config;
  config.level = InferenceLevel::Protein;
  config.context = InferenceContext::RunSpecific;
  const auto per_run = LevelContextInference::infer(two_runs, config);
  std::map<std::pair<std::int64_t, std::int64_t>, double> q;
  for (const auto& row : per_run) q[{*row.run_id, row.id}] = row.qvalue;
  for (std::int64_t run : {7, 9})
    for (std::int64_t p = 1; p <= 150; ++p)
    {
      EXPECT_LE(q.at({run, p}), 0.01);
      EXPECT_DOUBLE_EQ(q.at({run, p + 1000}), q.at({run, p}));
    }

  std::vector<LevelContextInputRow> plain;
  for (const auto& row : lib.rows) plain.push_back({row.run_id, row.id, row.decoy, row.score});
  config.context = InferenceContext::Global;
  std::size_t entities = 0;
  for (const auto& row : LevelContextInference::infer(plain, config)) entities += row.id == 1 || row.id == 1001;
  EXPECT_EQ(entities, 2u);
}
