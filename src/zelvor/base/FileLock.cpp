#include <zelvor/base/FileLock.h>

#include <zelvor/base/Exception.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelvor
{
  FileLock::FileLock(const std::string& path) : path_(path)
  {
    do
    {
      // A lock file this run created goes with a terminated run (SIGTERM, SIGINT).
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd_ >= 0) removed_on_termination_ = TerminationCleanup::Registration(path);
      else if (errno == EEXIST) fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0)
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                            std::string("cannot open the lock file: ") + std::strerror(errno));
      }
      lockOrThrow_();
    } while (!lockedFileIsCurrent_());
  }

  std::unique_ptr<FileLock> FileLock::onExisting(const std::string& path, Sharing sharing)
  {
    std::unique_ptr<FileLock> lock(new FileLock());
    lock->path_ = path;
    do
    {
      // O_NONBLOCK: a name that has turned into a named pipe does not hang the open.
      lock->fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (lock->fd_ < 0)
      {
        throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
      }
      lock->lockOrThrow_(sharing);
    } while (!lock->lockedFileIsCurrent_());
    return lock;
  }

  bool FileLock::lockedFileIsCurrent_()
  {
    // The name may have been removed (a terminated holder takes its lock file along) or replaced
    // (an update in place) between the open and the lock: a lock on that file guards nothing.
    struct stat locked, current;
    if (::fstat(fd_, &locked) == 0 && ::stat(path_.c_str(), &current) == 0 && locked.st_dev == current.st_dev &&
        locked.st_ino == current.st_ino)
    {
      return true;
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    removed_on_termination_.release(); // whatever the name holds now is not this run's
    return false;
  }

  void FileLock::lockOrThrow_(Sharing sharing)
  {
    // flock locks belong to the open file description: a second FileLock on the same path in
    // this process conflicts as well.
    if (::flock(fd_, (sharing == Sharing::SHARED ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
    {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      removed_on_termination_.release();
      if (error == EWOULDBLOCK)
      {
        throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "The lock file '" + path_ + "' is held by another running process.");
      }
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_,
                                          std::string("cannot lock the file: ") + std::strerror(error));
    }
  }

  FileLock::~FileLock()
  {
    if (fd_ >= 0)
    {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
} // namespace Zelvor
