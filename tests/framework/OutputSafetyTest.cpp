// Outputs never over inputs, and no output folder left behind by a failed run.
#include "ProbeRunner.h"

#include <unistd.h>

using namespace ZelvorTest;

// An output that is an input by another name is refused before the tool's work, and the input
// stays as it was; a distinct output passes.
TEST(OutputSafety, OutputNamingAnInputIsRefused)
{
  ScratchDir dir;
  const fs::path input = dir / "x.txt";
  writeFile(input, "input\n");
  writeFile(dir / "other.txt", "other\n");
  fs::create_directories(dir / "sub");
  fs::create_symlink(input, dir / "link.txt");
  ASSERT_EQ(::link(input.c_str(), (dir / "hard.txt").c_str()), 0);
  const fs::path folder = dir / "run.mzML"; // an input that is a folder (like a Bruker .d)
  fs::create_directories(folder);

  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string output, input, option; // of the refusal
  };
  const std::string in = input.string();
  const std::vector<Case> cases = {
    {"same path", {"-in", in, "-out", in}, 6, in, in, "in"},
    {"another spelling", {"-in", in, "-out", (dir / "sub" / ".." / "x.txt").string()}, 6,
     (dir / "sub" / ".." / "x.txt").string(), in, "in"},
    {"symbolic link", {"-in", in, "-out", (dir / "link.txt").string()}, 6, (dir / "link.txt").string(), in, "in"},
    {"hard link", {"-in", in, "-out", (dir / "hard.txt").string()}, 6, (dir / "hard.txt").string(), in, "in"},
    {"one of a list", {"-inputs", (dir / "other.txt").string(), in, "-out", (dir / "link.txt").string()}, 6,
     (dir / "link.txt").string(), in, "inputs"},
    {"folder over folder input", {"-in", folder.string(), "-out_dir", folder.string()}, 6, folder.string(),
     folder.string(), "in"},
    {"distinct output", {"-in", in, "-out", (dir / "y.txt").string()}, 0, "", "", ""},
  };
  for (const auto& c : cases)
  {
    auto args = c.args;
    args.insert(args.end(), {"-action", "ok"});
    const auto result = runProbe(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err;
    if (c.exit_code == 6)
    {
      const std::string expected = "Invalid parameter: The output '" + c.output + "' (parameter '-" +
                                   (c.output == folder.string() ? "out_dir" : "out") + "') is the input '" + c.input +
                                   "' (parameter '-" + c.option + "'): writing it would replace the input.";
      EXPECT_NE(result.err.find(expected), std::string::npos) << c.name << ": " << result.err;
    }
    EXPECT_EQ(readFile(input), "input\n") << c.name;
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt")) << c.name;
  }
}

// Folders that the run made for an output folder go when the run fails and they are empty;
// a successful run, a folder that existed and a folder holding a file stay.
TEST(OutputSafety, FailedRunRemovesTheEmptyOutputFoldersItMade)
{
  struct Case
  {
    std::string name;
    std::string action;
    bool existed;
    int exit_code;
    bool folder_stays;
  };
  const std::vector<Case> cases = {
    {"exception", "out_dir:fail", false, 3, false},
    {"failure code", "out_dir:10", false, 10, false},
    {"success", "out_dir:ok", false, 0, true},
    {"folder existed", "out_dir:fail", true, 3, true},
    {"folder holds a file", "out_dir:keep", false, 3, true},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    const fs::path out = dir / "new" / "deeper";
    if (c.existed) fs::create_directories(out);
    const auto result = runProbe({"-out_dir", out.string(), "-action", c.action});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err;
    EXPECT_EQ(fs::exists(out), c.folder_stays) << c.name;
    EXPECT_EQ(fs::exists(dir / "new"), c.folder_stays) << c.name << ": parents made by the run go too";
  }
}
