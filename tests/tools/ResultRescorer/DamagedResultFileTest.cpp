// The same damage to a GRZ result file gives one answer in every program that reads it: exit 3
// with one error line naming the file; a file in use by an in-place update is not updated twice.
#include <zelvor/base/FileLock.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>

using namespace ZelvorTest;
namespace fs = std::filesystem;

TEST(DamagedResultFile, EveryResultProgramRefusesItWithExitThree)
{
  ScratchDir dir;
  const fs::path good = dir / "good.grz";
  GlimraFixtureOptions options;
  options.proteins = 4;
  createGlimraResults(good.string(), options);
  const std::string bytes = readFile(good);

  // Pages in the middle overwritten: the file opens, but the programs that copy it check every
  // page first, so the damage is never copied into a result.
  std::string middle = bytes;
  const std::size_t page = 4096, pages = bytes.size() / page;
  middle.replace(pages / 2 * page, page, std::string(page, '\x5a'));
  struct Damage
  {
    std::string name;
    std::string content;
    std::string expected;
    std::vector<std::string> programs;
  };
  const std::vector<std::string> every = {"ResultRescorer", "ResultInference", "ResultTableExport"};
  const std::vector<Damage> damages = {
    {"not SQLite", std::string(4096, 'x'), "damaged or not an SQLite database (file is not a database)", every},
    {"truncated", bytes.substr(0, bytes.size() / 3), "damaged or not an SQLite database", every},
    {"damaged middle pages", middle, "the SQLite file is damaged (", {"ResultRescorer", "ResultInference"}},
  };
  for (const auto& damage : damages)
  {
    for (const std::string& program : damage.programs)
    {
      SCOPED_TRACE(damage.name + " / " + program);
      ScratchDir work;
      const fs::path in = work / "in.grz";
      writeFile(in, damage.content);
      std::vector<std::string> command{toolBinary(program).string(), "-in", in.string(), "-no_progress"};
      if (program == "ResultTableExport") command.insert(command.end(), {"-out_dir", (work / "out").string()});
      const auto result = run(command);
      EXPECT_EQ(result.exit_code, 3) << result.err;
      EXPECT_NE(result.err.find("Error: Unable to read file (" + in.string() + ": " + damage.expected), std::string::npos)
        << result.err;
      EXPECT_EQ(readFile(in), damage.content);
      EXPECT_EQ(treeEntries(work.path()), std::vector<std::string>{"in.grz"});
    }
  }
}

// A file that another run is updating in place is refused (exit 5) by a second in-place update,
// which would otherwise replace it with a copy lacking the first one's work.
TEST(DamagedResultFile, InPlaceUpdateOfAFileInUseIsRefused)
{
  for (const std::string program : {"ResultRescorer", "ResultInference"})
  {
    SCOPED_TRACE(program);
    ScratchDir work;
    const fs::path in = work / "in.grz";
    GlimraFixtureOptions options;
    options.proteins = 4;
    createGlimraResults(in.string(), options);
    const std::string before = readFile(in);
    const auto first_run = Zelvor::FileLock::onExisting(in.string()); // what the first run holds
    const auto result = run({toolBinary(program).string(), "-in", in.string(), "-no_progress"});
    EXPECT_EQ(result.exit_code, 5) << result.err;
    EXPECT_NE(result.err.find("Error: Unable to write file (" + in.string() +
                              ": another run is writing or updating it; run this one when it has ended)"),
              std::string::npos)
      << result.err;
    EXPECT_EQ(readFile(in), before);
    EXPECT_EQ(treeEntries(work.path()), std::vector<std::string>{"in.grz"});
  }
}
