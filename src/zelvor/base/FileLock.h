// An exclusive advisory lock on a file, held as long as the object lives. The operating
// system drops the lock when the process ends, so a crashed holder leaves no stale lock.
#pragma once

#include <string>

namespace Zelvor
{
  class FileLock
  {
  public:
    // Creates the file when missing and locks it without waiting. Throws
    // Exception::Precondition naming the file when another process (or another FileLock
    // object) holds it, Exception::UnableToCreateFile when it cannot be opened.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
  };
} // namespace Zelvor
