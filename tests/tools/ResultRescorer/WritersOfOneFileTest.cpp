// Two runs that write one GRZ file: an update in place and a run writing it as its -out, in
// either order. The second stops before it starts (exit 5), so neither replaces the other's
// work; two runs that each replace it as their -out both run. An update in place of a file with
// a second name says that the other name keeps the old content.
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/FileLock.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>
#include <memory>

using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  // A rescored result file, as the programs leave it; returns its bytes.
  std::string writeRescoredResults(const fs::path& path)
  {
    GlimraFixtureOptions options;
    options.proteins = 20;
    createGlimraResults(path.string(), options);
    Zelvor::ResultRescorer().score(path.string(), Zelvor::ResultRescorer::MS1MS2, "");
    return readFile(path);
  }
} // namespace

TEST(WritersOfOneFile, TheSecondWriterIsRefusedAndOtherNamesAreNamed)
{
  ScratchDir fixture;
  const fs::path rescored = fixture / "rescored.grz";
  const std::string before = writeRescoredResults(rescored);

  enum class Other
  {
    UPDATER,    // another run updates the file in place
    OUT_WRITER, // another run replaces it as its -out
    NAME        // a hard link
  };
  struct Case
  {
    std::string name;
    std::string program;
    bool out_to_b; // "-in a.grz -out b.grz", else "-in b.grz" (in place)
    Other other;
    int exit_code;
    std::string err;
  };
  const std::string busy = "another run is writing or updating it; run this one when it has ended";
  const std::vector<Case> cases = {
    {"-out onto a file updated in place", "ResultInference", true, Other::UPDATER, 5, busy},
    {"in place while another run writes it as its -out", "ResultRescorer", false, Other::OUT_WRITER, 5, busy},
    {"in place while another run writes it as its -out", "ResultInference", false, Other::OUT_WRITER, 5, busy},
    // Each replaces the file with a complete one of its own: nothing of the other's is lost.
    {"-out onto a file that another run writes as its -out", "ResultInference", true, Other::OUT_WRITER, 0, ""},
    {"in place on a file with a second name", "ResultRescorer", false, Other::NAME, 0,
     "has 2 names (hard links): the update in place replaces it under this name only; the other names keep the old "
     "content."},
    {"in place on a file with a second name", "ResultInference", false, Other::NAME, 0, "has 2 names (hard links)"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.program + ": " + c.name);
    ScratchDir work;
    const fs::path a = work / "a.grz", b = work / "b.grz", second = work / "second.grz";
    fs::copy_file(rescored, a);
    fs::copy_file(rescored, b);
    std::unique_ptr<Zelvor::FileLock> other_run; // the lock the other run holds
    if (c.other == Other::UPDATER) other_run = Zelvor::FileLock::onExisting(b.string());
    if (c.other == Other::OUT_WRITER) other_run = Zelvor::FileLock::onExisting(b.string(), Zelvor::FileLock::Sharing::SHARED);
    if (c.other == Other::NAME) fs::create_hard_link(b, second);

    std::vector<std::string> command{toolBinary(c.program).string(), "-in", (c.out_to_b ? a : b).string(), "-no_progress"};
    if (c.out_to_b) command.insert(command.end(), {"-out", b.string()});
    const auto result = run(command);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    if (c.exit_code != 0)
    {
      EXPECT_NE(result.err.find("Error: Unable to write file (" + b.string() + ": "), std::string::npos) << result.err;
      EXPECT_EQ(readFile(b), before);
    }
    else if (c.other == Other::NAME)
    {
      EXPECT_NE(readFile(b), before);
      EXPECT_EQ(readFile(second), before);
    }
    EXPECT_EQ(readFile(a), before);
  }
}
