// The one way outputs are written: under a temporary name in the destination folder, moved to
// the final name on commit(); without a commit (an exception, an early return) the temporary is
// removed, so no half-written output ever carries the final name. Every step is checked and a
// failure says why (the system's error text, e.g. "No space left on device").
//
// - AtomicOutput: the temporary name of a file, an SQLite file or a folder of tables, for writers
//   that open it themselves (C stdio, SQLite, Arrow). A file whose final name is a FIFO, a
//   character device or a descriptor of this process (/dev/stdout, /dev/fd/N) is written there
//   directly as a stream (appended to) and never replaced; SQLite files and folders refuse such a
//   target.
// - AtomicFileWriter: an AtomicOutput with a std::ostream on it.
// - checkedWrite/checkedSeek/checkedClose/checkedRead: stdio calls that throw with the cause.
//
// Temporary names are ".<name>.zelvor-tmp-<pid>-<n>" (folders alike), beside the output; a long
// <name> is cut so that the temporary name (and SQLite's side files) fit the file system's limit.
// A run ended by SIGTERM or SIGINT removes its temporaries (TerminationCleanup).
#pragma once

#include <zelvor/base/TerminationCleanup.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace Zelvor
{
  class AtomicOutput
  {
  public:
    enum class Kind
    {
      FILE,   // a regular file; a FIFO or character device target is streamed to
      SQLITE, // an SQLite file: its side files (-journal, -wal, -shm) go with it, and the replaced file's too
      FOLDER  // a folder, created empty now; commit() replaces an existing folder whole
    };

    // Reserves the temporary name (creates the empty temporary folder for FOLDER).
    // Throws Exception::UnableToCreateFile naming `path` and the cause.
    explicit AtomicOutput(const std::string& path, Kind kind = Kind::FILE);
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput();

    const std::string& path() const { return path_; }
    // Where to write until commit(); the final path itself when streaming().
    const std::string& temporaryPath() const { return temp_path_; }
    // The final name is a FIFO or character device, written in place.
    bool streaming() const { return streaming_; }

    // Moves the temporary to the final name (the caller has closed it). A folder replaces an
    // existing folder of that name in one step. Throws Exception::UnableToCreateFile with the
    // cause; the temporary is removed then.
    void commit();
    // Removes the temporary now (also done by the destructor without commit()).
    void discard() noexcept;
    bool committed() const { return done_; }

  private:
    std::string path_;
    std::string temp_path_;
    Kind kind_;
    bool streaming_ = false;
    bool done_ = false;
    TerminationCleanup::Registration removed_on_termination_;
  };

  class AtomicFileWriter
  {
  public:
    // Opens the temporary file (binary). Throws Exception::UnableToCreateFile naming path.
    explicit AtomicFileWriter(const std::string& path);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    std::ostream& stream() { return out_; }
    const std::string& path() const { return output_.path(); }
    const std::string& temporaryPath() const { return output_.temporaryPath(); }

    // Flushes, closes and renames. Throws Exception::UnableToCreateFile when writing or
    // renaming failed (the temporary is removed then).
    void commit();

    // Flushes and closes without renaming: for outputs that appear together, close all of them
    // first and commit them only when every one was written. Throws like commit().
    void close();

  private:
    class FileBuffer;
    bool closed_ = false;
    AtomicOutput output_;
    std::unique_ptr<FileBuffer> buffer_;
    std::ostream out_;
  };

  // Removes an earlier output before it is made anew: a folder whole, or a file with the SQLite side
  // files (-journal, -wal, -shm; folders too) that would otherwise be read with its successor.
  // Nothing there is no failure. Throws Exception::UnableToCreateFile naming what stays and why.
  void removeOutput(const std::string& path);
  // The path with every temporary name of an output replaced by the output's final name, for
  // messages: a failure while writing ".x.pqp.zelvor-tmp-1-2" is a failure to write "x.pqp".
  std::string outputNameOf(const std::string& path);

  // The system's text for an error number ("Permission denied", "Read-only file system", ...).
  std::string systemErrorText(int error_number);

  // stdio steps that throw Exception::UnableToCreateFile naming `path` and the cause.
  void checkedWrite(std::FILE* file, const void* data, std::size_t size, const std::string& path);
  void checkedSeek(std::FILE* file, long offset, int origin, const std::string& path);
  // Flushes and closes; the handle is gone afterwards even when this throws.
  void checkedClose(std::FILE* file, const std::string& path);
  // Reads up to `size` bytes; returns fewer only at the end of the file. A read error throws
  // Exception::FileNotReadable naming `path` and the cause.
  [[nodiscard]] std::size_t checkedRead(std::FILE* file, void* data, std::size_t size, const std::string& path);
} // namespace Zelvor
