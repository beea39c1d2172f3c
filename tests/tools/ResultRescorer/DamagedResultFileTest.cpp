// The same damage to a GRZ result file gives one answer in every program that reads it: exit 3
// with one error line naming the file, also for a file whose writing run did not finish, while a
// file written before files recorded that is read; a file in use by an in-place update is not
// updated twice.
#include <zelvor/base/FileLock.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>

using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  // A small GRZ result file in `dir`; unless `finished`, the run that wrote it ended before its
  // last write.
  fs::path smallResults(const ScratchDir& dir, const std::string& name, bool finished = true)
  {
    GlimraFixtureOptions options;
    options.proteins = 4;
    options.finished = finished;
    const fs::path path = dir / name;
    createGlimraResults(path.string(), options);
    return path;
  }
} // namespace

TEST(DamagedResultFile, EveryResultProgramRefusesItWithExitThree)
{
  ScratchDir dir;
  const std::string bytes = readFile(smallResults(dir, "good.grz"));
  // Every feature written, but the run that wrote them did not finish.
  const std::string unfinished = readFile(smallResults(dir, "unfinished.grz", false));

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
    {"run that wrote it did not finish", unfinished, "incomplete: the run that wrote it did not finish", every},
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

// A file written before GRZ files recorded their completion (no WRITE_STATE) is read as complete
// by every program.
TEST(DamagedResultFile, FileWithoutCompletionRecordIsRead)
{
  ScratchDir work;
  const fs::path in = smallResults(work, "in.grz");
  Zelvor::SqliteDatabase(in.string(), Zelvor::SqliteDatabase::Mode::READ_WRITE).execute("DROP TABLE WRITE_STATE");
  const std::vector<std::vector<std::string>> commands = {
    {"ResultRescorer", "-in", in.string()},
    {"ResultInference", "-in", in.string()},
    {"ResultTableExport", "-in", in.string(), "-out_dir", (work / "out").string()},
  };
  for (auto command : commands)
  {
    SCOPED_TRACE(command.front());
    command.front() = toolBinary(command.front()).string();
    command.push_back("-no_progress");
    const auto result = run(command);
    EXPECT_EQ(result.exit_code, 0) << result.err;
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
    const fs::path in = smallResults(work, "in.grz");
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
