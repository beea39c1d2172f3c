// Hostile zipped timsTOF runs (".d.zip"), read as every reader of them does: refused with their
// cause before anything is inflated that the run cannot use, and nothing left in the temporary
// folder, also when the run is ended by a signal while the archive is open.
#include "TestSupport.h"
#include "TimsRunWriter.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
  std::string tool() { return ZelvorTest::toolBinary("WindowMetrics").string(); }

  // A small diaPASEF run: MS1 frames and window frames with a few thousand peaks each.
  void writeRun(const fs::path& folder)
  {
    ZelvorTest::TimsRun run;
    run.windows = {{1, 0, 9, 500.0, 25.0}, {1, 10, 19, 525.0, 25.0}};
    for (int f = 0; f < 120; ++f)
    {
      ZelvorTest::TimsFrame frame;
      frame.msms_type = f % 2 == 0 ? 0 : 9;
      frame.window_group = f % 2 == 0 ? -1 : 1;
      for (std::uint32_t p = 0; p < 4000; ++p)
      {
        frame.peaks.push_back({p % 20, 1000 + 2477 * p + static_cast<std::uint32_t>(f), 10 + (p * 7919 + f) % 5000});
      }
      run.frames.push_back(frame);
    }
    ZelvorTest::writeTimsRun(folder, run);
  }

  std::uint32_t readWord(const std::string& bytes, std::size_t at, int width)
  {
    std::uint32_t value = 0;
    for (int b = 0; b < width; ++b) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + b])) << (8 * b);
    return value;
  }

  // Rewrites the uncompressed size that the archive declares for the entry `name` (in its local
  // and its central header alike, so that the archive stays consistent).
  std::string declareSize(std::string zip, const std::string& name, std::uint32_t size)
  {
    auto patch = [&](const char* signature, std::size_t name_length_at, std::size_t name_at, std::size_t size_at) {
      for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4))
      {
        const std::size_t length = readWord(zip, at + name_length_at, 2);
        if (zip.compare(at + name_at, length, name) != 0) continue;
        for (int b = 0; b < 4; ++b) zip[at + size_at + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
      }
    };
    patch("PK\x03\x04", 26, 30, 22);
    patch("PK\x01\x02", 28, 46, 24);
    return zip;
  }

  // Flips one byte of the frame data inside a stored archive.
  std::string flipFrameByte(std::string zip, const std::string& frames)
  {
    const std::size_t at = zip.find(frames.substr(frames.size() / 2, 64));
    if (at == std::string::npos) throw std::runtime_error("frame data not found in the archive");
    zip[at + 7] = static_cast<char>(zip[at + 7] ^ 0x01);
    return zip;
  }

  bool holdsEntry(const fs::path& tmp, const std::string& inside)
  {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp, ec))
    {
      if (entry.path().filename().string().rfind("zelvor-d-", 0) != 0) continue;
      if (inside.empty() || fs::exists(entry.path() / inside, ec)) return true;
    }
    return false;
  }

  struct SignalOutcome
  {
    bool caught = false; // the run was stopped while the entry existed
    int exit_code = -1;
  };

  // Starts the tool on `archive` with TMPDIR `tmp`, stops it as soon as the temporary folder holds
  // `inside` ("" for the folder itself), then sends `signal_number` and lets it go on.
  SignalOutcome signalWhileOpen(const fs::path& archive, const fs::path& tmp, const std::string& inside, int signal_number)
  {
    std::vector<std::string> env_strings = {"TMPDIR=" + tmp.string(), "ZELVOR_DISABLE_UPDATE_CHECK=ON"};
    for (char** e = environ; *e; ++e)
    {
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_strings.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {tool(), "-in", archive.string(), "-out", (tmp.parent_path() / "runs.tsv").string(),
                                     "-no_progress"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The signals act as they would in a shell, also where this test runs with them ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start " + args.front());
    SignalOutcome outcome;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
      if (!holdsEntry(tmp, inside))
      {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      ::kill(pid, SIGSTOP);
      if (::waitpid(pid, &status, WUNTRACED) == pid && !WIFSTOPPED(status)) break; // ended before it stopped
      outcome.caught = holdsEntry(tmp, inside);
      ::kill(pid, signal_number);
      ::kill(pid, SIGCONT);
      ::waitpid(pid, &status, 0);
      break;
    }
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
  }
} // namespace

TEST(HostileArchive, RefusedWithTheCauseAndNothingLeftInTheTemporaryFolder)
{
  ZelvorTest::ScratchDir dir;
  const fs::path run = dir / "run.d";
  writeRun(run);
  const std::string frames = ZelvorTest::readFile(run / "analysis.tdf_bin");
  ZelvorTest::zipFolder(run, dir / "stored.d.zip", false, "run.d/");
  ZelvorTest::zipFolder(run, dir / "deflated.d.zip", true, "run.d/");
  ZelvorTest::zipFolders({{run, "a.d/"}, {run, "b.d/"}}, dir / "two_runs.d.zip", true);
  ZelvorTest::writeFile(dir / "flipped.d.zip", flipFrameByte(ZelvorTest::readFile(dir / "stored.d.zip"), frames));
  const std::string deflated = ZelvorTest::readFile(dir / "deflated.d.zip");
  ZelvorTest::writeFile(dir / "understated.d.zip",
                        declareSize(deflated, "run.d/analysis.tdf_bin", static_cast<std::uint32_t>(frames.size() / 2)));
  // Frame data followed by zeros that no frame of the run can lie in: a small archive that would
  // inflate to many times its size.
  fs::create_directory(dir / "padded.d");
  fs::copy_file(run / "analysis.tdf", dir / "padded.d" / "analysis.tdf");
  ZelvorTest::writeFile(dir / "padded.d" / "analysis.tdf_bin", frames + std::string(std::size_t{16} << 20, '\0'));
  ZelvorTest::zipFolder(dir / "padded.d", dir / "padded.d.zip", true, "run.d/");
  fs::remove_all(dir / "padded.d");

  struct Case
  {
    std::string name;
    std::string archive;
    int exit_code;
    std::string err;          // expected in the error output
    std::size_t file_limit;   // bytes any written file may reach (0: none)
  };
  const std::vector<Case> cases = {
    {"deflated", "deflated.d.zip", 0, "", 0},
    {"stored", "stored.d.zip", 0, "", 0},
    {"two runs", "two_runs.d.zip", 3, "it holds 2 runs ('a.d/', 'b.d/'); give each run its own archive", 0},
    {"stored entry with a flipped byte", "flipped.d.zip", 3, "cannot read analysis.tdf_bin: CRC error", 0},
    {"inflates beyond its declared size", "understated.d.zip", 3,
     "analysis.tdf_bin inflates to more than the " + std::to_string(frames.size() / 2) + " bytes it declares", 0},
    {"declares more than the frames can lie in", "padded.d.zip", 3,
     "that the frames of analysis.tdf can lie in", 0},
    {"no room for the inflated frames", "deflated.d.zip", 5, "cannot write the inflated data: File too large",
     frames.size() / 2},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ZelvorTest::ScratchDir tmp;
    const std::vector<std::string> command = {"/usr/bin/env", "TMPDIR=" + tmp.path().string(), tool(), "-in",
                                              (dir / c.archive).string(), "-out", (dir / "runs.tsv").string(),
                                              "-no_progress"};
    const auto result = c.file_limit > 0 ? ZelvorTest::runWithFileSizeLimit(c.file_limit, command) : ZelvorTest::run(command);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(ZelvorTest::treeEntries(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(fs::exists(dir / "runs.tsv"), c.exit_code == 0);
    fs::remove(dir / "runs.tsv");
  }

  // Ended by SIGTERM or SIGINT while the archive is open: as the metadata is copied out, as the
  // frames are inflated, or read by offset from a stored archive.
  struct SignalCase
  {
    std::string archive;
    std::string inside; // what the temporary folder holds when the signal comes
    int signal_number;
  };
  for (const SignalCase& c : std::vector<SignalCase>{{"deflated.d.zip", "", SIGTERM},
                                                     {"deflated.d.zip", "analysis.tdf_bin", SIGTERM},
                                                     {"deflated.d.zip", "analysis.tdf_bin", SIGINT},
                                                     {"stored.d.zip", "analysis.tdf", SIGTERM}})
  {
    SCOPED_TRACE(c.archive + " with '" + c.inside + "', signal " + std::to_string(c.signal_number));
    ZelvorTest::ScratchDir tmp;
    SignalOutcome outcome;
    // A run that ends on its own before it is stopped is started again.
    for (int attempt = 0; attempt < 5 && !outcome.caught; ++attempt)
    {
      outcome = signalWhileOpen(dir / c.archive, tmp.path(), c.inside, c.signal_number);
      EXPECT_EQ(ZelvorTest::treeEntries(tmp.path()), std::vector<std::string>{});
    }
    ASSERT_TRUE(outcome.caught) << "the run was never stopped while the folder held '" << c.inside << "'";
    EXPECT_EQ(outcome.exit_code, 128 + c.signal_number);
  }
}
