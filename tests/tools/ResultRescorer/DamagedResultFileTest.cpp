// The same damage to a GRZ result file gives one answer in every program that reads it: exit 3
// with one error line naming the file.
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

  struct Damage
  {
    std::string name;
    std::string content;
    std::string expected;
  };
  const std::vector<Damage> damages = {
    {"not SQLite", std::string(4096, 'x'), "damaged or not an SQLite database (file is not a database)"},
    {"truncated", bytes.substr(0, bytes.size() / 3), "damaged or not an SQLite database"},
  };
  for (const auto& damage : damages)
  {
    for (const std::string program : {"ResultRescorer", "ResultInference", "ResultTableExport"})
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
    }
  }
}
