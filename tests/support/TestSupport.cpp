/*
 * Implements the test suite's helpers: path lookups from build-time constants, a self-removing
 * scratch folder, and run, which starts a program with posix_spawnp and collects its exit code,
 * stdout and stderr. runPythonCheck, runWithFileSizeLimit and runConverter all end in run, and so
 * does the probe of runAsUnprivilegedUserWhenRoot, so each gets run's environment rules and output
 * capture.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ZelvorTest
{
  bool checkersRequired()
  {
    const char* value = std::getenv("ZELVOR_REQUIRE_CHECKERS");
    // Unset, empty or "0" means false; any other value, even "no", means true.
    return value != nullptr && *value != '\0' && std::string(value) != "0";
  }

  fs::path sharedData(const std::string& relative)
  {
    // ZELVOR_TEST_SHARED_DATA_DIR in the environment overrides the build's location (a worktree elsewhere).
    const char* override_dir = std::getenv("ZELVOR_TEST_SHARED_DATA_DIR");
    // An empty override counts as absent. The empty path returned for missing data is what
    // ZELVOR_REQUIRE_SHARED_DATA tests for.
    fs::path p = fs::path(override_dir != nullptr && *override_dir != '\0' ? override_dir : ZELVOR_TEST_SHARED_DATA_DIR) / relative;
    return fs::exists(p) ? p : fs::path();
  }

  fs::path sourcePath(const std::string& relative) { return fs::path(ZELVOR_TEST_SOURCE_DIR) / relative; }
  fs::path toolBinary(const std::string& name) { return fs::path(ZELVOR_TOOL_BIN_DIR) / name; }
  fs::path testBinary(const std::string& name) { return fs::path(ZELVOR_TEST_BIN_DIR) / name; }
  fs::path python() { return fs::path(ZELVOR_TEST_PYTHON); }

  ScratchDir::ScratchDir()
  {
    std::random_device rd;
    const auto base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
      // The name joins a random number and the process id. create_directory fails on an existing
      // name, so a collision just tries another name, up to 100 times.
      fs::path candidate = base / ("zelvor-test-" + std::to_string(rd()) + std::to_string(::getpid()));
      std::error_code ec;
      if (fs::create_directory(candidate, ec))
      {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a scratch directory");
  }

  ScratchDir::~ScratchDir()
  {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
  }

  ProcessResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const fs::path& cwd)
  {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e)
    {
      std::string entry(*e);
      const auto eq = entry.find('=');
      // The current environment goes in first, then the two forced variables, then `env`, so a
      // caller's entry or UNSET overrides even the forced ones.
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    merged["ZELVOR_TOOL_REGISTRY_PATH"] = ZELVOR_TEST_REGISTRY_DIR;
    merged["ZELVOR_DISABLE_UPDATE_CHECK"] = "ON";
    for (const auto& [key, value] : env)
    {
      if (value == UNSET) merged.erase(key);
      else merged[key] = value;
    }
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : merged) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The spawn call takes non-const char*, hence these copies, whose data() can be passed.
    std::vector<std::string> arg_copy = args;
    std::vector<char*> argv;
    for (auto& a : arg_copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    // The child's stdin is /dev/null, so a program that reads input sees end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends; otherwise read never sees end of file and the loop below
    // never ends.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    if (rc != 0)
    {
      close(out_pipe[0]);
      close(err_pipe[0]);
      // A program that cannot start leaves exit_code at -1 with the reason in err.
      result.err = std::string("cannot start ") + args.front() + ": " + std::strerror(rc);
      return result;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* targets[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    // Both pipes are drained together, so a child filling one pipe cannot block while the parent
    // waits on the other.
    while (open_count > 0)
    {
      if (poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i)
      {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // A read of 0 (end of file) or an error closes that pipe.
        if (n > 0) targets[i]->append(buffer, static_cast<size_t>(n));
        else
        {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal maps as shells do, to 128 plus the signal, so SIGKILL gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  ProcessResult runPythonCheck(const std::string& script, const std::vector<std::string>& args)
  {
    std::vector<std::string> command{python().string(), sourcePath("tests/python/" + script).string()};
    command.insert(command.end(), args.begin(), args.end());
    return run(command);
  }

  ProcessResult runWithFileSizeLimit(std::size_t bytes, const std::vector<std::string>& args)
  {
    std::vector<std::string> limited = {std::to_string(bytes)};
    limited.insert(limited.end(), args.begin(), args.end());
    return runPythonCheck("run_with_file_size_limit.py", limited);
  }

  bool runAsUnprivilegedUserWhenRoot(std::vector<std::string>& args)
  {
    if (::geteuid() != 0) return true;
    const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = as_nobody;
    // The probe checks that user nobody can run the program at all; on failure args stay as they
    // were.
    probe.insert(probe.end(), {args.front(), "--help"});
    if (run(probe).exit_code != 0) return false;
    args.insert(args.begin(), as_nobody.begin(), as_nobody.end());
    return true;
  }

  int endedProcessId()
  {
    const pid_t child = ::fork();
    // _exit ends the child without running atexit handlers or flushing the buffers it copied from
    // the parent.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(child);
  }

  std::vector<std::string> treeEntries(const fs::path& dir)
  {
    std::vector<std::string> entries;
    if (!fs::exists(dir)) return entries;
    // Directories are listed as well as files.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
    {
      entries.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  std::string readFile(const fs::path& path)
  {
    // A file that cannot be opened reads as the empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  void writeFile(const fs::path& path, const std::string& content)
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }

  std::map<std::string, std::string> folderContents(const fs::path& folder)
  {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    return files;
  }

  std::vector<std::string> registeredTools()
  {
    std::vector<std::string> tools;
    std::ifstream in(sourcePath("share/Zelvor/TOOLS/tools.tsv"));
    std::string line;
    while (std::getline(in, line))
    {
      // The name is the text up to the first tab. Empty lines are skipped, and a missing file
      // gives no tools.
      const std::string name = line.substr(0, line.find('\t'));
      if (!name.empty()) tools.push_back(name);
    }
    return tools;
  }
  ProcessResult runConverter(const std::vector<std::string>& args, int seconds)
  {
    std::vector<std::string> bounded = {"/usr/bin/timeout", "-k", "10", std::to_string(seconds)};
    bounded.insert(bounded.end(), args.begin(), args.end());
    ProcessResult result = run(bounded);
    // timeout exits 124 when it ends the command, and 137 when it must kill it 10 s later. Such a
    // run is retried once, and the second result stands.
    if (result.exit_code == 124 || result.exit_code == 137) result = run(bounded); // timed out: once more
    return result;
  }
} // namespace ZelvorTest
