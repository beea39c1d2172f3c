// Outputs never over inputs, no output folder left behind by a failed run, and hostile run
// conditions (thread counts, long names, signals) that end with their real cause and no leftovers.
#include "ProbeRunner.h"

#include <omp.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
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

namespace
{
  // A file under a path longer than PATH_MAX, made (and removed) one folder at a time.
  class DeepFile
  {
  public:
    explicit DeepFile(const fs::path& base)
    {
      path_ = base.string();
      folders_.push_back(::open(base.c_str(), O_DIRECTORY | O_CLOEXEC));
      const std::string name(200, 'd');
      while (path_.size() < 4200)
      {
        ::mkdirat(folders_.back(), name.c_str(), 0755);
        folders_.push_back(::openat(folders_.back(), name.c_str(), O_DIRECTORY | O_CLOEXEC));
        path_ += "/" + name;
      }
      const int fd = ::openat(folders_.back(), "in.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      EXPECT_EQ(::write(fd, "x\n", 2), 2);
      ::close(fd);
      path_ += "/in.txt";
    }
    ~DeepFile()
    {
      ::unlinkat(folders_.back(), "in.txt", 0);
      for (std::size_t i = folders_.size() - 1; i > 0; --i)
      {
        ::close(folders_[i]);
        ::unlinkat(folders_[i - 1], std::string(200, 'd').c_str(), AT_REMOVEDIR);
      }
      ::close(folders_.front());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::vector<int> folders_;
  };
} // namespace

// Absurd thread counts, names the system refuses and outputs where no file can be: each run
// ends as it should, with the real cause in its message.
TEST(OutputSafety, HostileRunConditionsEndWithTheirRealCause)
{
  ScratchDir dir;
  writeFile(dir / "threads.json", "{\"threads\": 100000}");
  const DeepFile deep(dir.path());
  const fs::path long_name = dir / (std::string(251, 'n') + ".txt");
  const std::string processors = "threads=" + std::to_string(omp_get_num_procs());
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string err, out; // expected in the error and standard output
  };
  const std::vector<Case> cases = {
    {"threads beyond the processors", {"-threads", "100000", "-action", "threads"}, 0,
     "Warning: -threads 100000 is more than the", processors},
    {"threads from a JSON parameter file", {"-ini", (dir / "threads.json").string(), "-action", "threads"}, 0,
     "Warning: -threads 100000 is more than the", processors},
    {"input path beyond PATH_MAX", {"-in", deep.path(), "-action", "read"}, 2,
     "more than the system accepts (4095)", ""},
    {"output in /proc", {"-out", "/proc/x.txt", "-action", "write"}, 5,
     "belongs to the kernel's proc or sys file system, which holds no files", ""},
    {"output name of 255 bytes", {"-out", long_name.string(), "-action", "write"}, 0, "", ""},
  };
  for (const auto& c : cases)
  {
    const auto result = runProbe(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << ": " << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << c.name << ": " << result.out;
    EXPECT_EQ(result.err.find("No space left"), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.find("File not found"), std::string::npos) << c.name << ": " << result.err;
  }
  EXPECT_EQ(readFile(long_name), "written\n");
}

// SIGTERM (a workflow engine, a batch system) and SIGINT end a run with 128 + the signal number
// after removing its temporary output, lock file, temporary folder and the output folders it made.
TEST(OutputSafety, TerminatedRunRemovesItsTemporariesAndLocks)
{
  struct sigaction interrupt = {};
  ::sigaction(SIGINT, nullptr, &interrupt);
  std::vector<std::pair<std::string, int>> signals = {{"TERM", 143}};
  if (interrupt.sa_handler != SIG_IGN) signals.emplace_back("INT", 130); // an ignored SIGINT stays ignored
  for (const auto& [signal_name, exit_code] : signals)
  {
    ScratchDir dir;
    const fs::path out = dir / "x.txt";
    const auto result = run({"timeout", "--preserve-status", "-s", signal_name, "3", testBinary("FrameworkProbe").string(),
                             "-out", out.string(), "-out_dir", (dir / "made" / "deeper").string(), "-action", "hold"});
    EXPECT_EQ(result.exit_code, exit_code) << signal_name << ": " << result.err;
    EXPECT_NE(result.out.find("holding"), std::string::npos) << signal_name << ": the run was ended too early";
    EXPECT_EQ(treeEntries(dir.path()), std::vector<std::string>{"x.txt.holding"}) << signal_name;
  }
}
