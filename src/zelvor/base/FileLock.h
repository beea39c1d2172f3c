// An exclusive advisory lock on a file, held as long as the object lives. The operating
// system drops the lock when the process ends, so a crashed holder leaves no stale lock.
#pragma once

#include <zelvor/base/TerminationCleanup.h>

#include <memory>
#include <string>

namespace Zelvor
{
  class FileLock
  {
  public:
    // Creates the file when missing and locks it without waiting; a file that is removed or
    // replaced meanwhile is not taken for the lock (the name's current file is). Throws
    // Exception::Precondition naming the file when another process (or another FileLock
    // object) holds it, Exception::UnableToCreateFile when it cannot be opened.
    explicit FileLock(const std::string& path);
    enum class Sharing
    {
      EXCLUSIVE, // one holder at a time (an update in place)
      SHARED     // any number of shared holders, but none beside an exclusive one
    };
    // Locks the existing file or folder `path` itself (nothing is created), so that two runs that
    // update it in place do not overlap. Throws like the constructor, Exception::FileNotFound
    // when it cannot be opened.
    static std::unique_ptr<FileLock> onExisting(const std::string& path, Sharing sharing = Sharing::EXCLUSIVE);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::string& path() const { return path_; }

  private:
    FileLock() = default;
    // flock(2) without waiting on the open descriptor; throws (and closes it) when that fails.
    void lockOrThrow_(Sharing sharing = Sharing::EXCLUSIVE);
    // Whether the path still names the locked file; else unlocks and closes it (to try again).
    bool lockedFileIsCurrent_();

    std::string path_;
    int fd_ = -1;
    TerminationCleanup::Registration removed_on_termination_;
  };
} // namespace Zelvor
