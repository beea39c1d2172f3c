// Rescoring of generated GRZ files: score tables per level, ranks, error rates against the
// simulation's truth, and the in-place / new-output contract.
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>
#include <map>
#include <vector>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  struct Accepted
  {
    int targets = 0;
    int false_targets = 0;
  };

  // Targets of rank 1 at q <= 0.01, and those that are no true peak group.
  Accepted acceptedAtOnePercent(const std::string& path, const GlimraFixtureOptions& options)
  {
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
    auto stmt = db.prepare("SELECT f.PRECURSOR_ID, f.EXP_RT, p.DECOY FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
                           "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1 AND s.QVALUE <= 0.01");
    Accepted result;
    while (stmt.step())
    {
      if (stmt.getInt(2)) continue;
      ++result.targets;
      // The true peak group is candidate 0 (RT 600 + id) of a present peptide.
      const bool real = glimraPeptidePresent(stmt.getInt64(0), options) && stmt.getDouble(1) == 600.0 + stmt.getInt64(0);
      if (!real) ++result.false_targets;
    }
    return result;
  }
} // namespace

TEST(ResultRescorer, LevelNames)
{
  EXPECT_EQ(ResultRescorer::names_of_level[ResultRescorer::MS1MS2], "ms1ms2");
  EXPECT_EQ(ResultRescorer::names_of_level[2], "ms1ms2");
  EXPECT_EQ(ResultRescorer::names_of_level[3], "transition");
  EXPECT_EQ(ResultRescorer::names_of_level[1], "ms2");
}

TEST(ResultRescorer, RecoversPresentPeakGroupsAtEveryLevel)
{
  ScratchDir dir;
  GlimraFixtureOptions options;
  options.proteins = 150;
  const std::string path = (dir / "sim.grz").string();
  createGlimraResults(path, options);

  ResultRescorer scorer;
  const auto summary = scorer.score(path, ResultRescorer::MS1MS2, "");
  const int groups = options.runs * options.proteins * options.peptides_per_protein * 2;
  EXPECT_EQ(summary.rows, static_cast<std::size_t>(groups * options.candidates));
  EXPECT_EQ(summary.targets, summary.decoys);
  EXPECT_EQ(summary.features, summary.rows);

  int present = 0;
  for (int pid = 1; pid <= options.proteins * options.peptides_per_protein; ++pid) present += glimraPeptidePresent(pid, options);
  const Accepted accepted = acceptedAtOnePercent(path, options);
  // Most true peak groups of both runs found; the false share near the estimate.
  EXPECT_GT(accepted.targets, 0.8 * present * options.runs);
  EXPECT_LE(accepted.false_targets, std::max(3, static_cast<int>(0.03 * accepted.targets)));

  {
  SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
  // One rank-1 row per run and precursor, q-values and PEPs in [0, 1], q non-increasing in score.
  EXPECT_EQ(db.prepare("SELECT COUNT(*) FROM SCORE_MS2 WHERE RANK = 1").singleInt64(), groups);
  auto order = db.prepare("SELECT SCORE, QVALUE, PEP FROM SCORE_MS2 s WHERE RANK = 1 ORDER BY SCORE DESC");
  double last_q = 0.0;
  while (order.step())
  {
    EXPECT_GE(order.getDouble(1) + 1e-12, last_q);
    last_q = order.getDouble(1);
    EXPECT_GE(order.getDouble(2), 0.0);
    EXPECT_LE(order.getDouble(2), 1.0);
  }
  }

  // The other levels write their own tables.
  const auto ms1 = scorer.score(path, ResultRescorer::MS1, "");
  EXPECT_EQ(ms1.rows, summary.rows);
  const auto transitions = scorer.score(path, ResultRescorer::TRANSITION, "");
  EXPECT_EQ(transitions.rows, summary.rows * 4);
  EXPECT_EQ(transitions.features, summary.rows);
  SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
  EXPECT_TRUE(db.tableExists("SCORE_MS1"));
  EXPECT_TRUE(db.tableExists("SCORE_TRANSITION"));
}

TEST(ResultRescorer, NewOutputLeavesTheInputUntouched)
{
  ScratchDir dir;
  GlimraFixtureOptions options;
  const std::string in = (dir / "in.grz").string();
  const std::string out = (dir / "out.grz").string();
  createGlimraResults(in, options);
  const std::string hash = FileHandler::computeFileHash(in);

  // A stale journal and WAL beside the old output must not reach the new copy.
  writeFile(out, "old content");
  writeFile(out + "-journal", "stale journal");
  writeFile(out + "-wal", "stale wal");
  ResultRescorer scorer;
  scorer.score(in, ResultRescorer::MS2, out);
  EXPECT_EQ(FileHandler::computeFileHash(in), hash);
  EXPECT_FALSE(fs::exists(out + "-journal"));
  EXPECT_FALSE(fs::exists(out + "-wal"));
  SqliteDatabase db(out, SqliteDatabase::Mode::READ_ONLY);
  EXPECT_TRUE(db.tableExists("SCORE_MS2"));
  SqliteDatabase original(in, SqliteDatabase::Mode::READ_ONLY);
  EXPECT_FALSE(original.tableExists("SCORE_MS2"));

  // The same file by another spelling or a link: rescored in place, never deleted.
  fs::create_symlink(in, dir / "link.grz");
  for (const std::string& alias : {(dir / "link.grz").string(), (dir / "." / "in.grz").string()})
  {
    scorer.score(in, ResultRescorer::MS2, alias);
    ASSERT_TRUE(fs::exists(in));
    SqliteDatabase again(in, SqliteDatabase::Mode::READ_ONLY);
    EXPECT_TRUE(again.tableExists("SCORE_MS2")) << alias;
  }
}

// The features and score tables are read in stretches of rowids and the learner works on all
// cores: the score tables of every level rescored at one and at four threads are the same.
TEST(ResultRescorer, ScoreTablesAreTheSameAtOneAndFourThreads)
{
  ScratchDir dir;
  const std::string path = (dir / "sim.grz").string();
  createGlimraResults(path, GlimraFixtureOptions{.proteins = 150});
  const std::vector<ResultRescorer::Level> levels = {ResultRescorer::MS1, ResultRescorer::MS1MS2,
                                                     ResultRescorer::TRANSITION};
  const auto rescored = [&](unsigned threads) {
    const std::string copy = (dir / ("threads" + std::to_string(threads) + ".grz")).string();
    fs::copy_file(path, copy);
    ThreadBudget::set(threads);
    ResultRescorer().score(copy, levels, "");
    std::vector<std::vector<double>> tables;
    SqliteDatabase db(copy, SqliteDatabase::Mode::READ_ONLY);
    for (const char* table : {"SCORE_MS1", "SCORE_MS2", "SCORE_TRANSITION"})
    {
      auto stmt = db.prepare((std::string("SELECT * FROM ") + table + " ORDER BY 1, 2").c_str());
      std::vector<double>& values = tables.emplace_back();
      while (stmt.step())
        for (int c = 0; c < stmt.columnCount(); ++c) values.push_back(stmt.getDouble(c));
    }
    return tables;
  };
  const unsigned before = ThreadBudget::threads();
  const auto one = rescored(1);
  const auto four = rescored(4);
  ThreadBudget::set(before);
  for (std::size_t t = 0; t < one.size(); ++t)
  {
    EXPECT_FALSE(one[t].empty()) << t;
    EXPECT_EQ(one[t], four[t]) << t;
  }
}

TEST(ResultRescorer, Failures)
{
  ScratchDir dir;
  ResultRescorer scorer;
  EXPECT_THROW(scorer.score((dir / "missing.grz").string(), ResultRescorer::MS2, ""), Exception::FileNotFound);
  EXPECT_THROW(scorer.score((dir / "x.grzpq").string(), ResultRescorer::MS2, ""), Exception::FileNotFound);
  EXPECT_THROW(scorer.score((dir / "x.grzpq.zip").string(), ResultRescorer::MS2, ""), Exception::IncompatibleInput);
  EXPECT_THROW(scorer.score((dir / "missing.grz").string(), ResultRescorer::MS2, (dir / "x.grzpq").string()),
               Exception::InvalidParameter);

  // No transition data: nothing to rescore at the transition level.
  GlimraFixtureOptions options;
  options.transitions = false;
  const std::string path = (dir / "plain.grz").string();
  createGlimraResults(path, options);
  EXPECT_THROW(scorer.score(path, ResultRescorer::TRANSITION, ""), Exception::IncompatibleInput);

  // Not a result file.
  const std::string text = (dir / "text.grz").string();
  writeFile(text, "not a database at all, just some text that is long enough to look like a header........");
  EXPECT_ANY_THROW(scorer.score(text, ResultRescorer::MS2, ""));
}

TEST(ResultRescorerLevels, NamesAndLists)
{
  EXPECT_EQ(ResultRescorer::levelOfName("transition"), ResultRescorer::TRANSITION);
  EXPECT_EQ(ResultRescorer::levelsOfNames({"transition", "ms1ms2", "transition"}),
            (std::vector<ResultRescorer::Level>{ResultRescorer::TRANSITION, ResultRescorer::MS1MS2}));
  try
  {
    ResultRescorer::levelOfName("MS2");
    FAIL();
  }
  catch (const Exception::InvalidValue& e)
  {
    EXPECT_STREQ(e.what(), "Unsupported Glimra Percolator level.");
    EXPECT_EQ(e.getValue(), "MS2");
  }
  EXPECT_THROW(ResultRescorer::levelsOfNames({}), Exception::InvalidParameter);
  EXPECT_EQ(ResultRescorer::levelOfName("ms1ms2"), ResultRescorer::MS1MS2);
  for (const char* bad : {"", "MS1MS2", "ms1ms2 ", "peptide"})
  {
    EXPECT_THROW(ResultRescorer::levelOfName(bad), Exception::InvalidValue) << bad;
  }
}
