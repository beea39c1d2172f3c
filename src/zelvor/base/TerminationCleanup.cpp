/*
 * Removes registered paths when SIGTERM or SIGINT arrives. The handler only writes the signal
 * number to a pipe, and a detached watcher thread blocked on that pipe removes the paths and exits
 * the process. Registrations live in an id-keyed map behind one mutex, and each Registration
 * object owns one id. It erases that id on release, destruction or move-assignment. The watcher
 * takes the mutex and never gives it back, so registering and exiting cannot interleave.
 */
#include <zelvor/base/TerminationCleanup.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Zelvor
{
  namespace
  {
    std::mutex& registryMutex()
    {
      static std::mutex mutex;
      return mutex;
    }

    struct Registered
    {
      std::vector<std::string> paths;
      TerminationCleanup::Removal removal;
    };

    std::map<std::uint64_t, Registered>& registry()
    {
      static std::map<std::uint64_t, Registered> paths;
      return paths;
    }

    // Ids start at 1 because 0 marks a Registration that owns nothing.
    std::uint64_t next_id = 1; // guarded by registryMutex()
    int signal_pipe[2] = {-1, -1};

    // Runs in whichever thread the signal hit: only hands the signal number to the watcher.
    extern "C" void onTerminationSignal(int signal_number)
    {
      // errno is saved and restored because the handler may interrupt code that is about to read
      // it; write is async-signal-safe.
      const int saved = errno;
      const unsigned char number = static_cast<unsigned char>(signal_number);
      [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &number, 1);
      errno = saved;
    }

    [[noreturn]] void watch()
    {
      unsigned char number = 0;
      // Retries until one byte arrives, which covers interrupted or failed reads.
      while (::read(signal_pipe[0], &number, 1) != 1)
      {
      }
      // The lock is never given back: whoever registers or releases now waits for the exit.
      registryMutex().lock();
      // Newest registrations go first, so a path registered later inside an older directory is
      // handled before its parent.
      for (auto it = registry().rbegin(); it != registry().rend(); ++it)
      {
        for (const auto& path : it->second.paths)
        {
          std::error_code ignored;
          // rmdir succeeds only on an empty directory, so a WHEN_EMPTY path that still has
          // contents stays.
          if (it->second.removal == TerminationCleanup::Removal::WHEN_EMPTY) ::rmdir(path.c_str());
          else std::filesystem::remove_all(path, ignored);
        }
      }
      ::_exit(128 + number);
    }
  } // namespace

  void TerminationCleanup::install()
  {
    static std::once_flag installed;
    std::call_once(installed, [] {
      // If the pipe cannot be made, no handlers are installed and call_once still counts the
      // install as done.
      if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
      // The watcher is started before any handler can write to the pipe.
      std::thread(watch).detach();
      struct sigaction action = {};
      action.sa_handler = onTerminationSignal;
      sigemptyset(&action.sa_mask);
      // With SA_RESTART, system calls interrupted by the signal restart instead of failing with
      // EINTR.
      action.sa_flags = SA_RESTART;
      for (const int signal_number : {SIGTERM, SIGINT})
      {
        // A signal ignored from the start stays ignored (SIGINT of a background job, say).
        struct sigaction previous = {};
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
      }
    });
  }

  TerminationCleanup::Registration::Registration(std::vector<std::string> paths, Removal removal)
  {
    const std::lock_guard<std::mutex> lock(registryMutex());
    add_(std::move(paths), removal);
  }

  TerminationCleanup::Registration
  TerminationCleanup::Registration::made(const std::function<std::vector<std::string>()>& make, Removal removal)
  {
    Registration registration;
    const std::lock_guard<std::mutex> lock(registryMutex());
    // make runs under the lock, so to the watcher creation and registration are one step. If make
    // throws, add_ never runs and nothing is registered.
    registration.add_(make(), removal);
    return registration;
  }

  void TerminationCleanup::Registration::add_(std::vector<std::string> paths, Removal removal)
  {
    // Both callers hold registryMutex() here.
    id_ = next_id++;
    registry().emplace(id_, Registered{std::move(paths), removal});
  }

  TerminationCleanup::Registration::Registration(Registration&& other) noexcept : id_(other.id_) { other.id_ = 0; }

  TerminationCleanup::Registration& TerminationCleanup::Registration::operator=(Registration&& other) noexcept
  {
    if (this != &other)
    {
      // The target releases its own registration before it takes over the other's.
      release();
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }

  TerminationCleanup::Registration::~Registration() { release(); }

  void TerminationCleanup::Registration::release() noexcept
  {
    // A moved-from or already released object holds 0 and does nothing.
    if (id_ == 0) return;
    const std::lock_guard<std::mutex> lock(registryMutex());
    registry().erase(id_);
    id_ = 0;
  }
} // namespace Zelvor
