/*
 * Starts a program with posix_spawn and collects its output. run resolves the executable through
 * File::findExecutable and builds owned argv and environment texts. It opens a close-on-exec pipe
 * for each stream the IO mode captures, then spawns the child with standard input from /dev/null
 * and SIGPIPE at its default action. It polls the pipes and passes each chunk read to the matching
 * callback until every captured stream ends. It then reaps the child and turns its wait status
 * into a RETURNSTATE, keeping the exit code, signal and message in the members for the getters. A
 * callback exception is held until the child has been reaped, then rethrown.
 */
#include <zelvor/base/ExternalProcess.h>

#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX global holding this process's environment; the child's environment is built from it.
extern char** environ;

namespace Zelvor
{
  namespace
  {
    // A close-on-exec pipe; the child gets its write end through dup2.
    struct Pipe
    {
      // -1 marks an end that is not open; the close methods test for it, so each descriptor is
      // closed at most once.
      int read_end = -1;
      int write_end = -1;

      // Closing in the destructor keeps the descriptors from leaking on every early return from
      // run.
      ~Pipe() { closeBoth(); }

      bool open()
      {
        int fds[2];
        // O_CLOEXEC keeps both ends out of the spawned child, except where a dup2 file action
        // copies the write end onto stdout or stderr, since dup2 clears the flag on the copy.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end = fds[0];
        write_end = fds[1];
        return true;
      }

      // The parent must drop its write end after spawning; while any writer stays open, read never
      // sees end of stream.
      void closeWrite()
      {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
      }

      void closeBoth()
      {
        closeWrite();
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
      }
    };

    // Shell-style quoting, only for showing a command line.
    std::string quoted(const std::string& text)
    {
      // Non-empty text with none of these characters is shown bare; anything else is wrapped in
      // single quotes. Example: it's becomes 'it'\''s', and an empty argument becomes ''.
      if (!text.empty() && text.find_first_of(" \t\n'\"\\$`") == std::string::npos) return text;
      std::string result = "'";
      for (char c : text)
      {
        // Inside single quotes only the quote itself is special, so it is closed, escaped and
        // reopened.
        if (c == '\'') result += "'\\''";
        else result += c;
      }
      return result + "'";
    }
  } // namespace

  ExternalProcess::ExternalProcess(Callback on_stdout, Callback on_stderr) :
    on_stdout_(std::move(on_stdout)), on_stderr_(std::move(on_stderr))
  {
  }

  void ExternalProcess::setCallbacks(Callback on_stdout, Callback on_stderr)
  {
    on_stdout_ = std::move(on_stdout);
    on_stderr_ = std::move(on_stderr);
  }

  ExternalProcess::RETURNSTATE ExternalProcess::run(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const std::string& working_directory, bool verbose,
                                                    IO_MODE io_mode,
                                                    const std::map<std::string, std::string>& environment)
  {
    std::string ignored;
    // The throwaway string only satisfies the other overload; the message stays available through
    // getErrorMessage.
    return run(executable, arguments, working_directory, verbose, io_mode, environment, ignored);
  }

  ExternalProcess::RETURNSTATE ExternalProcess::run(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const std::string& working_directory, bool verbose,
                                                    IO_MODE io_mode,
                                                    const std::map<std::string, std::string>& environment,
                                                    std::string& error_message)
  {
    // Resetting first means a failure to start leaves exit code -1 and signal 0.
    exit_code_ = -1;
    signal_ = 0;
    error_message_.clear();
    // Every early failure sets the member and the caller's string to the same text.
    auto failToStart = [&](const std::string& reason) {
      error_message_ = "Process '" + executable + "' could not be started: " + reason;
      error_message = error_message_;
      return RETURNSTATE::FAILED_TO_START;
    };

    std::string program = executable;
    // findExecutable rewrites program to the path it found, which becomes argv[0] and the path
    // spawned.
    if (!File::findExecutable(program)) return failToStart("no such executable program");
    if (!working_directory.empty() && !File::isDirectory(working_directory))
    {
      return failToStart("working directory '" + working_directory + "' does not exist");
    }

    // argv and envp as owned texts; the environment is this process's plus the additions.
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> merged;
    // Each NAME=VALUE entry is split at its first '=', and entries without '=' are dropped. The
    // map sorts the child's environment by name and keeps one value per name.
    for (char** entry = environ; entry && *entry; ++entry)
    {
      const std::string text(*entry);
      const auto eq = text.find('=');
      if (eq != std::string::npos) merged.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    // operator[] lets the caller's entries replace inherited ones; a PATH given here wins over
    // this process's PATH.
    for (const auto& [key, value] : environment) merged[key] = value;
    std::vector<std::string> env_texts;
    for (const auto& [key, value] : merged) env_texts.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    // These pointers point into argv_texts and env_texts, which must stay unchanged until
    // posix_spawn returns; the null entries end each list.
    for (auto& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    if (verbose)
    {
      std::string command = quoted(program);
      for (const auto& argument : arguments) command += " " + quoted(argument);
      getThreadLocalLogInfo() << "Running: " << command << std::endl;
    }

    const bool read_out = io_mode == IO_MODE::READ_STDOUT || io_mode == IO_MODE::READ_BOTH;
    const bool read_err = io_mode == IO_MODE::READ_STDERR || io_mode == IO_MODE::READ_BOTH;
    Pipe out_pipe, err_pipe;
    // With FORWARD no pipe is opened, and the child inherits this process's stdout and stderr.
    if ((read_out && !out_pipe.open()) || (read_err && !err_pipe.open())) return failToStart(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads an empty input rather than sharing this process's stdin.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (read_out) posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end, STDOUT_FILENO);
    if (read_err) posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end, STDERR_FILENO);
    // The directory change happens in the child, after the descriptor actions queued above, and
    // leaves this process's working directory untouched.
    if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    // The child starts with default signal handling, whatever this process has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Only SIGPIPE is reset, because an ignored signal stays ignored across exec while caught ones
    // revert to default anyway.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    // An empty mask unblocks every signal in the child, whatever this thread blocks.
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, which is why strerror takes
    // spawn_error below.
    const int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Closed before the error check and before reading, so end of stream shows once the child
    // exits; with an uncaptured stream these calls do nothing, because the ends are -1.
    out_pipe.closeWrite();
    err_pipe.closeWrite();
    if (spawn_error != 0) return failToStart(std::strerror(spawn_error));

    // Hand the output to the callbacks until both pipes are closed.
    std::exception_ptr callback_failure;
    // poll ignores entries with a negative fd, so an uncaptured stream (read_end -1) takes no
    // part; the loop sets -1 on a stream that has ended.
    pollfd fds[2] = {{out_pipe.read_end, POLLIN, 0}, {err_pipe.read_end, POLLIN, 0}};
    // Index 0 is stdout and index 1 is stderr in both arrays.
    Callback* callbacks[2] = {&on_stdout_, &on_stderr_};
    // Example: READ_STDERR gives 1, so the loop ends once stderr alone closes; FORWARD gives 0,
    // and the loop is skipped.
    int open_count = (read_out ? 1 : 0) + (read_err ? 1 : 0);
    std::vector<char> buffer(65536);
    while (open_count > 0)
    {
      // A timeout of -1 blocks until a pipe is ready; EINTR retries, and any other poll error
      // leaves the loop.
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0)
      {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i)
      {
        // POLLHUP and POLLERR are read too, because a read returning 0 or an error is what closes
        // a stream.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n > 0)
        {
          // After the first exception no further callback runs, but reading continues so the child
          // can finish writing instead of blocking on a full pipe.
          if (*callbacks[i] && !callback_failure)
          {
            try
            {
              (*callbacks[i])(std::string(buffer.data(), static_cast<std::size_t>(n)));
            }
            catch (...)
            {
              callback_failure = std::current_exception();
            }
          }
          // A chunk holds at most 65536 bytes and may split lines or multibyte characters
          // anywhere.
          continue;
        }
        fds[i].fd = -1; // end of stream (or a read error)
        --open_count;
      }
    }
    out_pipe.closeBoth();
    err_pipe.closeBoth();

    int status = 0;
    // The child is reaped, with retries on EINTR, before any callback exception is rethrown.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (callback_failure) std::rethrow_exception(callback_failure);

    RETURNSTATE state = RETURNSTATE::SUCCESS;
    if (WIFEXITED(status))
    {
      // Example: a child calling exit(3) gives exit code 3, NONZERO_EXIT and the message "Process
      // '…' ended with exit code 3.".
      exit_code_ = WEXITSTATUS(status);
      if (exit_code_ != 0)
      {
        state = RETURNSTATE::NONZERO_EXIT;
        error_message_ = "Process '" + executable + "' ended with exit code " + std::to_string(exit_code_) + ".";
      }
    }
    else if (WIFSIGNALED(status))
    {
      signal_ = WTERMSIG(status);
      state = RETURNSTATE::CRASH;
      // strsignal may return null; the bracketed description is then left out.
      const char* name = ::strsignal(signal_);
      error_message_ = "Process '" + executable + "' was ended by signal " + std::to_string(signal_) +
                       (name ? std::string(" (") + name + ")" : std::string()) + ".";
    }
    // On success the message is empty, because it was cleared at the start.
    error_message = error_message_;
    return state;
  }
} // namespace Zelvor
