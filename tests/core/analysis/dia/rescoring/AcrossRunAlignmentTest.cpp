// Across-run alignment on hand-made peak groups with hand-computed RT scatter and PEPs, and as
// peak-group rescoring writes it into a GRZ file.
#include <zelvor/analysis/dia/rescoring/AcrossRunAlignment.h>
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;

namespace
{
  // Precursors 2..10 in runs 1 and 2, both rank 1 and confident (run 1 the better), run 2 off by
  // the deltas below: median 0, MAD 0.1, so sigma = 0.14826. Precursor 1: confident in run 1 at
  // RT 50; in run 2 its rank-1 peak group lies at 60 (q-value 0.5) and a rank-2 one at 50.
  const double DELTAS[] = {-0.2, -0.1, 0.0, 0.1, 0.2, -0.2, -0.1, 0.1, 0.2};

  std::vector<AlignmentPeakGroup> twoRuns()
  {
    std::vector<AlignmentPeakGroup> groups;
    for (int p = 2; p <= 10; ++p)
    {
      groups.push_back({100 + p, 1, p, 10.0 * p, 1, 0.001, 0.01, false});
      groups.push_back({200 + p, 2, p, 10.0 * p + DELTAS[p - 2], 1, 0.002, 0.02, false});
    }
    groups.push_back({101, 1, 1, 50.0, 1, 0.001, 0.01, false});
    groups.push_back({201, 2, 1, 60.0, 1, 0.5, 0.9, false});
    groups.push_back({301, 2, 1, 50.0, 2, 0.6, 0.6, false});
    return groups;
  }
} // namespace

TEST(AcrossRunAlignment, AlignsWithinTheToleranceByAlignmentPep)
{
  const auto groups = twoRuns();
  const double sigma = 1.4826 * 0.1;
  ASSERT_TRUE(AcrossRunAlignment::estimateRtSigma(groups).has_value());
  EXPECT_NEAR(*AcrossRunAlignment::estimateRtSigma(groups), sigma, 1e-12);

  const auto aligned = AcrossRunAlignment::align(groups);
  ASSERT_EQ(aligned.size(), 10u);
  // Precursor 1: the rank-1 peak group 10 away is outside 3 sigma; the rank-2 one aligns. Null
  // density 1 / (2 * 10) (widest difference); presence 9 / 10 (precursor 1's rank-1 peak group in
  // run 2 is not confident), shared by the run's two peak groups: the right one has the weight
  // 0.45 * N(0; sigma) * 20 against 0.1 for none (the far one weighs nothing).
  EXPECT_EQ(aligned[0].feature_id, 301);
  EXPECT_EQ(aligned[0].reference_feature_id, 101);
  EXPECT_EQ(aligned[0].run_id, 2);
  EXPECT_DOUBLE_EQ(aligned[0].delta_rt, 0.0);
  EXPECT_DOUBLE_EQ(aligned[0].mapping_confidence, 1.0);
  const double weight = 0.45 / (sigma * std::sqrt(2 * M_PI)) * 20.0;
  EXPECT_NEAR(aligned[0].alignment_pep, 1 - weight / (0.1 + weight), 1e-12);
  // Precursor 2 (delta -0.2): z = -0.2 / sigma.
  EXPECT_EQ(aligned[1].feature_id, 202);
  EXPECT_EQ(aligned[1].reference_feature_id, 102);
  EXPECT_NEAR(aligned[1].mapping_confidence, std::exp(-0.5 * std::pow(0.2 / sigma, 2)), 1e-12);
  for (std::size_t i = 1; i < aligned.size(); ++i)
  {
    const AlignedPeakGroup& row = aligned[i];
    EXPECT_NE(row.feature_id, 201);
    EXPECT_LT(row.alignment_pep, 0.01) << row.feature_id; // one peak group in its run, close in RT
  }
}

TEST(AcrossRunAlignment, NothingToAlign)
{
  struct Case
  {
    const char* name;
    std::vector<AlignmentPeakGroup> groups;
  };
  auto one_run = twoRuns();
  for (auto& group : one_run) group.run_id = 1;
  auto few = twoRuns();
  few.resize(8); // four pairs
  for (const Case& c : {Case{"one run", one_run}, Case{"four pairs", few}, Case{"empty", {}}})
  {
    EXPECT_FALSE(AcrossRunAlignment::estimateRtSigma(c.groups).has_value()) << c.name;
    EXPECT_TRUE(AcrossRunAlignment::align(c.groups).empty()) << c.name;
  }
}

// Peak-group rescoring writes the alignment into the file: for two runs one row per precursor
// whose peak groups align, each pairing the precursor's peak groups of the two runs, and those are
// the true peak groups of the present targets (the others do not agree in RT); one run gives no
// table.
TEST(AcrossRunAlignment, RescoringWritesTheAlignmentTable)
{
  for (const int runs : {2, 1})
  {
    ZelvorTest::ScratchDir dir;
    const std::string path = (dir / "two.grz").string();
    ZelvorTest::GlimraFixtureOptions options;
    options.runs = runs;
    ZelvorTest::createGlimraResults(path, options);
    ResultRescorer().score(path, ResultRescorer::MS1MS2, "");
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
    if (runs == 1)
    {
      EXPECT_FALSE(db.tableExists("FEATURE_MS2_ALIGNMENT_CANDIDATE"));
      continue;
    }
    ASSERT_TRUE(db.tableExists("FEATURE_MS2_ALIGNMENT_CANDIDATE"));
    auto stmt = db.prepare(
      "SELECT COUNT(*), SUM(f.PRECURSOR_ID = a.PRECURSOR_ID AND r.PRECURSOR_ID = a.PRECURSOR_ID), "
      "SUM(f.RUN_ID = a.RUN_ID AND f.RUN_ID <> r.RUN_ID), SUM(ABS(f.NORM_RT - r.NORM_RT - a.DELTA_RT) < 1e-9), "
      "SUM(a.ALIGNMENT_PEP <= 0.05 AND ABS(a.DELTA_RT) <= 0.4 AND f.NORM_RT < a.PRECURSOR_ID + 11 AND p.DECOY = 0), "
      "COUNT(DISTINCT a.PRECURSOR_ID) "
      "FROM FEATURE_MS2_ALIGNMENT_CANDIDATE a JOIN FEATURE f ON f.ID = a.FEATURE_ID JOIN FEATURE r ON r.ID = "
      "a.REFERENCE_FEATURE_ID JOIN PRECURSOR p ON p.ID = a.PRECURSOR_ID");
    ASSERT_TRUE(stmt.step());
    const int rows = stmt.getInt(0);
    EXPECT_EQ(stmt.getInt(1), rows);
    EXPECT_EQ(stmt.getInt(2), rows);
    EXPECT_EQ(stmt.getInt(3), rows);
    EXPECT_EQ(stmt.getInt(5), rows) << "one row per precursor";
    // 120 target peptides, 84 of them present: their true peak groups align confidently.
    EXPECT_GE(rows, 75);
    EXPECT_LE(rows, 90);
    EXPECT_EQ(stmt.getInt(4), rows);
  }
}
