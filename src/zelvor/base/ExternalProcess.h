// Runs another program with an argument list (no shell is involved, so arguments are passed
// exactly as given) and waits for it to end. Its standard output and error are handed to
// callbacks as they arrive, or go straight to this process's console.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExternalProcess
  {
  public:
    enum class RETURNSTATE
    {
      SUCCESS = 0,        // ran and exited with status 0
      NONZERO_EXIT = 1,   // ran and exited with another status
      CRASH = 2,          // ran and was ended by a signal
      FAILED_TO_START = 3 // not found, not executable, or the working directory is unusable
    };

    // Which streams go to the callbacks; the others are passed through to the console.
    enum class IO_MODE
    {
      FORWARD = 0,
      READ_STDOUT = 1,
      READ_STDERR = 2,
      READ_BOTH = 3
    };

    using Callback = std::function<void(const std::string&)>;

    // Without callbacks captured output is dropped.
    ExternalProcess() = default;
    ExternalProcess(Callback on_stdout, Callback on_stderr);
    void setCallbacks(Callback on_stdout, Callback on_stderr);

    // Runs `executable` (a path, or a name searched in PATH) with `arguments`, in
    // `working_directory` when not empty, with `environment` added to (and overriding) this
    // process's environment. Standard input is /dev/null. With `verbose` the command is written
    // to the information stream. `error_message` is empty on success, else says what failed.
    // An exception thrown by a callback is rethrown after the program has ended.
    RETURNSTATE run(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::string& working_directory, bool verbose, IO_MODE io_mode,
                    const std::map<std::string, std::string>& environment, std::string& error_message);
    RETURNSTATE run(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::string& working_directory = "", bool verbose = false,
                    IO_MODE io_mode = IO_MODE::READ_BOTH, const std::map<std::string, std::string>& environment = {});

    // Of the last run: exit status (-1 unless it exited), ending signal (0 unless it crashed),
    // and the error message.
    int getExitCode() const { return exit_code_; }
    int getSignal() const { return signal_; }
    const std::string& getErrorMessage() const { return error_message_; }

  private:
    Callback on_stdout_;
    Callback on_stderr_;
    int exit_code_ = -1;
    int signal_ = 0;
    std::string error_message_;
  };
} // namespace Zelvor
