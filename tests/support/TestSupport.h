// Shared helpers for the test suite: paths, temporary folders, running programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ZelvorTest
{
  namespace fs = std::filesystem;

  // Path below ../shared/data; empty when the shared data is absent.
  fs::path sharedData(const std::string& relative);

  // Path below the source tree (fixtures committed with the tests).
  fs::path sourcePath(const std::string& relative);

  // The build's programs: real tools in build/bin, test-only ones in build/test-bin.
  fs::path toolBinary(const std::string& name);
  fs::path testBinary(const std::string& name);
  // The tool names of the registry (share/Zelvor/TOOLS/tools.tsv), in its order.
  std::vector<std::string> registeredTools();

  // The venv's Python interpreter.
  fs::path python();

  // A fresh directory, removed when the object goes out of scope.
  class ScratchDir
  {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
  };

  inline const std::string UNSET = "<unset>";

  struct ProcessResult
  {
    int exit_code = -1;
    std::string out;
    std::string err;
  };

  // Runs a program without a shell; `env` entries are added to (or override) the environment,
  // an entry with the value ZelvorTest::UNSET removes the variable. Tools run with the test registry
  // folder and the update check switched off unless `env` says otherwise.
  ProcessResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    const fs::path& cwd = {});

  // An external converter (msconvert) run with a time bound: a run that hangs (seen, rarely, with
  // no processor time used) is ended after `seconds` and tried once more.
  ProcessResult runConverter(const std::vector<std::string>& args, int seconds = 180);

  // Runs a script of tests/python with the venv's interpreter.
  ProcessResult runPythonCheck(const std::string& script, const std::vector<std::string>& args);

  // Runs a program as on a full disk: every file it writes is capped at `bytes`, writes beyond
  // fail with EFBIG (tests/python/run_with_file_size_limit.py).
  ProcessResult runWithFileSizeLimit(std::size_t bytes, const std::vector<std::string>& args);

  // Root reads and writes every file: checks of permission errors run the program as the
  // unprivileged user "nobody" instead (a setpriv prefix of `args`). False when that user cannot
  // run it here (a checkout in a folder only root may enter): the caller skips.
  bool runAsUnprivilegedUserWhenRoot(std::vector<std::string>& args);

  // The id of a process that has ended (started, finished and waited for).
  int endedProcessId();

  // Every path below a folder, relative to it and sorted; empty when the folder does not exist.
  std::vector<std::string> treeEntries(const fs::path& dir);

  std::string readFile(const fs::path& path);
  void writeFile(const fs::path& path, const std::string& content);
  // Every file's bytes below `folder`, by its path relative to it.
  std::map<std::string, std::string> folderContents(const fs::path& folder);
} // namespace ZelvorTest

// True when ZELVOR_REQUIRE_CHECKERS is set to anything but empty or "0" (.ci/run sets it: CI installs
// every checker and the shared data, so a missing one is a fault there).
namespace ZelvorTest
{
  bool checkersRequired();
}

// Use instead of GTEST_SKIP() where a checker (cwltool, msconvert, a Python module, ...) or a shared data
// file is missing: a skip with its message on a developer's machine, a fatal failure under
// ZELVOR_REQUIRE_CHECKERS. Streams a message like GTEST_SKIP(): ZELVOR_SKIP_MISSING_CHECKER() << "why";
#define ZELVOR_SKIP_MISSING_CHECKER()                                                                      \
  return ::testing::internal::AssertHelper(::ZelvorTest::checkersRequired()                                \
                                               ? ::testing::TestPartResult::kFatalFailure                  \
                                               : ::testing::TestPartResult::kSkip,                         \
                                           __FILE__, __LINE__,                                             \
                                           ::ZelvorTest::checkersRequired()                                \
                                               ? "missing under ZELVOR_REQUIRE_CHECKERS"                   \
                                               : "") = ::testing::Message()

// Skips the current test with a message when a shared data file is missing.
#define ZELVOR_REQUIRE_SHARED_DATA(var, relative)                                                   \
  const auto var = ::ZelvorTest::sharedData(relative);                                              \
  if (var.empty())                                                                                  \
  {                                                                                                 \
    ZELVOR_SKIP_MISSING_CHECKER() << "shared data not available: " << (relative);                   \
  }
