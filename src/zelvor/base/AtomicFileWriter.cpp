/*
 * Produces files, folders of tables and SQLite databases by writing under a hidden temporary name
 * beside the target and renaming it into place on commit, so the target holds either the old or
 * the complete new content. `AtomicOutput` owns the temporary name and registers it (and the
 * SQLite side files) for removal at termination. Its `done_` flag ensures that commit or discard
 * acts at most once. Pipes, character devices and descriptor paths are written in place instead.
 * `AtomicFileWriter` puts a buffered stream over a descriptor on the temporary path, and its
 * commit first closes and checks the file, then commits the output. The checked stdio helpers turn
 * failed calls into exceptions carrying the errno text.
 */
#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelvor
{
  namespace fs = std::filesystem;

  namespace
  {
    // Suffixes SQLite appends to a database name; they are cleaned up with the database.
    constexpr const char* kSqliteSideFiles[] = {"-journal", "-wal", "-shm"};

    // The first `size` bytes of `name` at most, not cutting a UTF-8 character.
    std::string leadingBytes(const std::string& name, std::size_t size)
    {
      if (name.size() <= size) return name;
      while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
      return name.substr(0, size);
    }

    std::string temporaryNameFor(const std::string& path)
    {
      // The counter is shared across threads, and each thread has its own generator.
      static std::atomic<unsigned> counter{0};
      const fs::path target(path);
      thread_local std::mt19937_64 random(std::random_device{}());
      for (int attempt = 0; attempt < 100; ++attempt)
      {
        const std::string tail = ".zelvor-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                                 std::to_string(random() % 1000000);
        // Every legal output name works: the name is cut so that "." + name + tail + "-journal"
        // stays within a file name's 255 bytes.
        const std::size_t room = 255 - 1 - tail.size() - std::strlen(kSqliteSideFiles[0]);
        const std::string name = "." + leadingBytes(target.filename().string(), room) + tail;
        // A bare file name gets a bare temporary name, resolved against the working directory.
        const fs::path candidate = target.parent_path().empty() ? fs::path(name) : target.parent_path() / name;
        struct stat st;
        // `lstat` counts a dangling symlink as taken. Only ENOENT frees a name; any other error
        // moves on to the next candidate.
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate.string();
      }
      // After 100 taken candidates, a fixed name is used.
      return path + ".zelvor-tmp";
    }

    // FIFOs and character devices, and the names of this process's open descriptors (/dev/stdout,
    // /dev/fd/N, /proc/self/fd/N), whatever they lead to: replacing those would replace a link.
    bool isStreamTarget(const std::string& path)
    {
      // The text is matched before `stat`, which would follow these names to whatever they point
      // at.
      for (const char* prefix : {"/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"})
      {
        if (path.rfind(prefix, 0) == 0) return true;
      }
      struct stat st;
      return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
    }

    void removeQuietly(const std::string& path)
    {
      std::error_code ec;
      // Errors are ignored, and `remove_all` handles both files and folders.
      fs::remove_all(path, ec);
    }

    [[noreturn]] void fail(const std::string& path, const std::string& what, int error_number)
    {
      // The system error text is added only for a nonzero errno.
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                          error_number != 0 ? what + ": " + systemErrorText(error_number) : what);
    }
  } // namespace

  std::string outputNameOf(const std::string& path)
  {
    static const std::string marker = ".zelvor-tmp-";
    fs::path named;
    for (const auto& part : fs::path(path))
    {
      const std::string text = part.string();
      const auto at = text.rfind(marker);
      // Strips the marker per path component, so "out/.t.parquet.zelvor-tmp-12-34" gives
      // "out/t.parquet". `at > 1` requires at least one name character after the dot.
      named /= (text.size() > 1 && text.front() == '.' && at != std::string::npos && at > 1) ? text.substr(1, at - 1)
                                                                                           : text;
    }
    return named.string();
  }

  std::string systemErrorText(int error_number)
  {
    return std::error_code(error_number, std::generic_category()).message();
  }

  // --- AtomicOutput ---

  AtomicOutput::AtomicOutput(const std::string& path, Kind kind) : path_(path), kind_(kind)
  {
    // A path such as "dir/" has an empty file name and is refused.
    if (path.empty() || fs::path(path).filename().empty())
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "no file name");
    }
    if (isStreamTarget(path))
    {
      if (kind != Kind::FILE)
      {
        fail(path, kind == Kind::FOLDER ? "a pipe or device cannot hold a folder of tables"
                                        : "an SQLite file cannot be written to a pipe or device", 0);
      }
      // Streaming writes the target itself, with no temporary, registration or rename.
      streaming_ = true;
      temp_path_ = path;
      return;
    }
    temp_path_ = temporaryNameFor(path);
    std::vector<std::string> temporaries{temp_path_};
    if (kind == Kind::SQLITE)
    {
      for (const char* side : kSqliteSideFiles) temporaries.push_back(temp_path_ + side);
    }
    removed_on_termination_ = TerminationCleanup::Registration(std::move(temporaries));
    // Only a folder's temporary is created here; file kinds are created by their writers.
    if (kind == Kind::FOLDER && ::mkdir(temp_path_.c_str(), 0777) != 0)
    {
      const int error_number = errno;
      done_ = true;
      fail(path, "cannot create a temporary folder", error_number);
    }
  }

  AtomicOutput::~AtomicOutput() { discard(); }

  void AtomicOutput::discard() noexcept
  {
    // Repeat calls do nothing. It is noexcept because the destructor calls it.
    if (done_) return;
    done_ = true;
    if (streaming_) return;
    removeQuietly(temp_path_);
    if (kind_ == Kind::SQLITE)
    {
      for (const char* side : kSqliteSideFiles) removeQuietly(temp_path_ + side);
    }
    removed_on_termination_.release();
  }

  void AtomicOutput::commit()
  {
    // A second commit, or a commit after a discard, throws.
    if (done_) fail(path_, "the output was already closed", 0);
    if (streaming_)
    {
      done_ = true;
      return;
    }
    int result = 0;
    std::error_code ec;
    if (kind_ == Kind::FOLDER && fs::is_directory(path_, ec))
    {
      // Swap the new folder with the old one in one step, then remove the old one.
      result = ::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE);
      if (result == 0)
      {
        done_ = true;
        removeQuietly(temp_path_);
        removed_on_termination_.release();
        return;
      }
      // Only these two errors mean the exchange is unsupported; any other error falls through to
      // the failure below.
      if (errno == EINVAL || errno == ENOSYS)
      {
        // No exchange on this file system: move the old folder aside first.
        const std::string aside = temporaryNameFor(path_);
        // Between the two renames, `path_` briefly does not exist.
        if (::rename(path_.c_str(), aside.c_str()) == 0)
        {
          result = ::rename(temp_path_.c_str(), path_.c_str());
          if (result == 0)
          {
            done_ = true;
            removeQuietly(aside);
            removed_on_termination_.release();
            return;
          }
          const int error_number = errno;
          (void)::rename(aside.c_str(), path_.c_str());
          errno = error_number;
        }
      }
    }
    else
    {
      // The replaced database's journal or write-ahead log would be read with the new file.
      if (kind_ == Kind::SQLITE)
      {
        // Side files of the replaced database are removed before the new file takes its name.
        for (const char* side : kSqliteSideFiles) removeQuietly(path_ + side);
      }
      result = ::rename(temp_path_.c_str(), path_.c_str());
      if (result == 0)
      {
        done_ = true;
        removed_on_termination_.release();
        return;
      }
    }
    const int error_number = errno;
    // Any failure removes the temporary before throwing.
    discard();
    fail(path_, "cannot move the finished output into place", error_number);
  }

  void removeOutput(const std::string& path)
  {
    const auto remove = [](const std::string& target) {
      std::error_code ec;
      fs::remove_all(target, ec);
      if (ec) fail(target, "cannot remove the earlier output", ec.value());
    };
    std::error_code ec;
    // `symlink_status` does not follow links, so a real folder is removed alone, while a symlink
    // is treated as a file together with the SQLite side files.
    if (fs::is_directory(fs::symlink_status(path, ec)))
    {
      remove(path);
      return;
    }
    remove(path);
    for (const char* side : kSqliteSideFiles) remove(path + side);
  }

  // --- AtomicFileWriter ---

  // A buffered stream over a file descriptor that keeps the error number of its first failure.
  class AtomicFileWriter::FileBuffer : public std::streambuf
  {
  public:
    // A 64 KiB put area; the stream writes into it directly.
    explicit FileBuffer(int fd) : fd_(fd), buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    ~FileBuffer() override { (void)close(); }

    int error() const { return error_; }

    // Writes what is buffered and closes; false (error() set) when any step failed.
    bool close()
    {
      // Once closed, it reports the earlier outcome again.
      if (fd_ < 0) return error_ == 0;
      const bool written = sync() == 0;
      // A close error is recorded only when no earlier one was, keeping the first failure.
      if (::close(fd_) != 0 && error_ == 0) error_ = errno;
      fd_ = -1;
      return written && error_ == 0;
    }

  protected:
    int_type overflow(int_type c) override
    {
      // Empties the full buffer, then stores `c` as its first byte.
      if (sync() != 0) return traits_type::eof();
      if (!traits_type::eq_int_type(c, traits_type::eof()))
      {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
      }
      return traits_type::not_eof(c);
    }

    int sync() override
    {
      // After one failure every later flush fails too, so `error_` keeps the first errno.
      if (error_ != 0) return -1;
      const char* data = pbase();
      std::size_t left = static_cast<std::size_t>(pptr() - pbase());
      while (left > 0)
      {
        // Short writes continue from where they stopped, and interrupted writes are retried.
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0)
        {
          if (errno == EINTR) continue;
          error_ = errno;
          return -1;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
      }
      setp(buffer_.data(), buffer_.data() + buffer_.size());
      return 0;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
      std::streamsize done = 0;
      while (done < n)
      {
        // Copies in chunks, flushing whenever the buffer is full. A short count returned makes the
        // stream set its error state.
        if (pptr() == epptr() && sync() != 0) return done;
        const std::streamsize room = std::min<std::streamsize>(epptr() - pptr(), n - done);
        std::memcpy(pptr(), s + done, static_cast<std::size_t>(room));
        pbump(static_cast<int>(room));
        done += room;
      }
      return done;
    }

  private:
    int fd_;
    int error_ = 0;
    std::vector<char> buffer_;
  };

  AtomicFileWriter::AtomicFileWriter(const std::string& path) : output_(path, AtomicOutput::Kind::FILE), out_(nullptr)
  {
    // A stream is appended to: a descriptor's file keeps what the shell or other writers put there.
    const int flags = O_WRONLY | O_CLOEXEC | (output_.streaming() ? O_APPEND : O_CREAT | O_TRUNC | O_EXCL);
    const int fd = ::open(output_.temporaryPath().c_str(), flags, 0666);
    if (fd < 0) fail(path, "cannot create the file", errno);
    buffer_ = std::make_unique<FileBuffer>(fd);
    // The stream is built without a buffer and attached only once the descriptor is open.
    out_.rdbuf(buffer_.get());
  }

  AtomicFileWriter::~AtomicFileWriter()
  {
    if (!output_.committed())
    {
      // Close errors are ignored here because the content is being discarded anyway.
      if (buffer_) (void)buffer_->close();
      output_.discard();
    }
  }

  void AtomicFileWriter::commit()
  {
    // Closing first surfaces write errors before the rename. On failure, `close` discards and
    // throws, so nothing is moved.
    close();
    output_.commit();
  }

  void AtomicFileWriter::close()
  {
    // Runs once only; a later call returns silently, even after a failure.
    if (closed_) return;
    closed_ = true;
    out_.flush();
    // The stream state catches failed buffer writes, and `close` catches flush and descriptor
    // errors.
    const bool written = static_cast<bool>(out_) && buffer_->close();
    if (!written)
    {
      const int error_number = buffer_->error();
      output_.discard();
      fail(output_.path(), "writing failed", error_number);
    }
  }

  // --- checked stdio ---

  void checkedWrite(std::FILE* file, const void* data, std::size_t size, const std::string& path)
  {
    if (size == 0) return;
    // errno is cleared so a stale value is not reported; if `fwrite` sets none, the message
    // carries no error text.
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size) fail(path, "writing failed", errno);
  }

  void checkedSeek(std::FILE* file, long offset, int origin, const std::string& path)
  {
    errno = 0;
    if (std::fseek(file, offset, origin) != 0) fail(path, "seeking failed", errno);
  }

  void checkedClose(std::FILE* file, const std::string& path)
  {
    errno = 0;
    // Both steps run before anything is thrown, so the FILE is always closed, and a flush error is
    // reported ahead of a close error.
    const bool flushed = std::fflush(file) == 0;
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed) fail(path, "writing failed", flush_error);
    if (!closed) fail(path, "closing failed", errno);
  }

  std::size_t checkedRead(std::FILE* file, void* data, std::size_t size, const std::string& path)
  {
    errno = 0;
    const std::size_t n = std::fread(data, 1, size, file);
    // A short read without an error flag is end of file and returns the count; reading 100 bytes
    // with 40 left returns 40.
    if (n < size && std::ferror(file))
    {
      const int error_number = errno;
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                       "reading failed" + (error_number != 0 ? ": " + systemErrorText(error_number) : std::string()));
    }
    return n;
  }
} // namespace Zelvor
