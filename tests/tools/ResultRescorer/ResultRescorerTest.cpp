// ResultRescorer run as a process on generated GRZ files.
#include <zelvor/base/FileHandler.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "DRUVResultRescorer.h"
#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  ProcessResult rescorer(std::vector<std::string> args)
  {
    args.insert(args.begin(), toolBinary("ResultRescorer").string());
    args.push_back("-no_progress");
    return run(args);
  }

  bool hasTable(const std::string& path, const std::string& table)
  {
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
    return db.tableExists(table);
  }

  std::string fixture(const ScratchDir& dir, const std::string& name = "in.grz")
  {
    const std::string path = (dir / name).string();
    GlimraFixtureOptions options;
    options.proteins = 30;
    createGlimraResults(path, options);
    return path;
  }
} // namespace

TEST(ResultRescorerTool, LevelParsing)
{
  EXPECT_EQ(DRUVResultRescorer::toLevel_("transition"), ResultRescorer::TRANSITION);
  EXPECT_EQ(DRUVResultRescorer::parseLevels_({"transition", "ms1ms2", "transition"}),
            (std::vector<ResultRescorer::Level>{ResultRescorer::TRANSITION, ResultRescorer::MS1MS2}));
  try
  {
    DRUVResultRescorer::toLevel_("MS2");
    FAIL();
  }
  catch (const Exception::InvalidValue& e)
  {
    EXPECT_STREQ(e.what(), "Unsupported Glimra Percolator level.");
    EXPECT_EQ(e.getValue(), "MS2");
  }
  EXPECT_THROW(DRUVResultRescorer::parseLevels_({}), Exception::InvalidValue);
}

TEST(ResultRescorerTool, DefaultLevelInPlace)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  const auto result = rescorer({"-in", in});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // 180 precursors x 2 runs x 2 peak groups.
  EXPECT_NE(result.out.find("Level 'ms1ms2': rescored 720 rows (360 target, 360 decoy) across 720 features.\n"),
            std::string::npos)
    << result.out;
  EXPECT_NE(result.out.find("Glimra Percolator rescoring finished successfully.\n"), std::string::npos);
  EXPECT_TRUE(hasTable(in, "SCORE_MS2"));
}

TEST(ResultRescorerTool, LevelsIntoNewOutput)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  const std::string out = (dir / "out.grz").string();
  const std::string hash = FileHandler::computeFileHash(in);
  writeFile(out + "-journal", "stale");
  const auto result = rescorer({"-in", in, "-out", out, "-level", "ms2", "transition", "transition"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Level 'ms2': rescored 720 rows"), std::string::npos);
  EXPECT_NE(result.out.find("Level 'transition': rescored 2880 rows (1440 target, 1440 decoy) across 720 features."),
            std::string::npos);
  // "transition" twice scores once.
  EXPECT_EQ(result.out.find("Level 'transition'"), result.out.rfind("Level 'transition'"));
  EXPECT_EQ(FileHandler::computeFileHash(in), hash);
  EXPECT_FALSE(fs::exists(out + "-journal"));
  EXPECT_TRUE(hasTable(out, "SCORE_MS2"));
  EXPECT_TRUE(hasTable(out, "SCORE_TRANSITION"));
  EXPECT_FALSE(hasTable(in, "SCORE_MS2"));
}

TEST(ResultRescorerTool, SameFileByAnotherPath)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  fs::create_symlink(in, dir / "alias.grz");
  for (const std::string& out : {(dir / "alias.grz").string(), (dir / "." / "in.grz").string()})
  {
    const auto result = rescorer({"-in", in, "-out", out, "-level", "ms2"});
    ASSERT_EQ(result.exit_code, 0) << out << result.out << result.err;
    ASSERT_TRUE(fs::exists(in));
    EXPECT_TRUE(hasTable(in, "SCORE_MS2"));
  }
}

TEST(ResultRescorerTool, Failures)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  const std::string out = (dir / "out.grz").string();

  const auto empty = rescorer({"-in", in, "-out", out, "-level"});
  EXPECT_EQ(empty.exit_code, 8);
  EXPECT_NE((empty.out + empty.err).find("At least one scoring level must be requested."), std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  EXPECT_NE(rescorer({"-in", in, "-level", "ms3"}).exit_code, 0);
  EXPECT_EQ(rescorer({"-in", (dir / "missing.grz").string()}).exit_code, 1);
  EXPECT_EQ(rescorer({}).exit_code, 7);
  EXPECT_FALSE(hasTable(in, "SCORE_MS2"));
}

TEST(ResultRescorerTool, ComparedWithMokapot)
{
  ScratchDir dir;
  const auto check = runPythonCheck("compare_rescoring_with_mokapot.py",
                                    {toolBinary("ResultRescorer").string(), dir.path().string()});
  std::cout << check.out;
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}
