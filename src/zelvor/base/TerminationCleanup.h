// What a terminated run (SIGTERM from a workflow engine or batch system, SIGINT from the
// terminal) removes before it ends: temporary files and folders, lock files. Writers register
// what they create for as long as it is theirs to remove.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zelvor
{
  class TerminationCleanup
  {
  public:
    // From now on SIGTERM and SIGINT end the process through a thread of its own: it removes every
    // path registered at that moment (as its registration says), then exits with 128 + the
    // signal number. A signal that the process was started with ignored stays ignored. Later
    // calls do nothing.
    static void install();

    enum class Removal
    {
      WHOLE,     // a file, or a folder with its contents
      WHEN_EMPTY // a folder, only when nothing is left in it
    };

    // Keeps `paths` registered for removal on termination until it is destroyed (or released).
    // Newer registrations are removed first, so a folder made before the files in it goes last.
    class Registration
    {
    public:
      Registration() = default;
      explicit Registration(std::vector<std::string> paths, Removal removal = Removal::WHOLE);
      explicit Registration(const std::string& path, Removal removal = Removal::WHOLE) :
        Registration(std::vector<std::string>{path}, removal)
      {
      }
      Registration(Registration&& other) noexcept;
      Registration& operator=(Registration&& other) noexcept;
      Registration(const Registration&) = delete;
      Registration& operator=(const Registration&) = delete;
      ~Registration();

      // Runs `make` and registers the paths it returns in one step, so that no termination falls
      // between making a path and registering it: one that comes first ends the process before
      // `make` runs, a later one removes what `make` made. `make` registers nothing itself.
      static Registration made(const std::function<std::vector<std::string>()>& make, Removal removal = Removal::WHOLE);

      // The paths are no longer removed on termination (it was moved into place or removed).
      void release() noexcept;

    private:
      // Takes the registry's lock for the caller.
      void add_(std::vector<std::string> paths, Removal removal);

      std::uint64_t id_ = 0;
    };
  };
} // namespace Zelvor
