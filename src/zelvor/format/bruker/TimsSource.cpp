/*
 * Opens a timsTOF run from either a folder or a zip archive and provides two things: a path to its
 * SQLite database and random-access reading of its frame data. For a folder, Source only builds
 * the two paths and checks that the database exists. For an archive, openArchive_ opens it with
 * consistency checks, allows at most one run folder, and has extract_ copy analysis.tdf into a
 * private temporary folder. openFrames then picks a reader: FileBytes over a plain file,
 * StoredEntryBytes over an uncompressed entry read in place after verifyStored_, or FileBytes over
 * a copy inflated by extract_. The archive handle and the temporary folder belong to Source and
 * are dropped together by release_, while a StoredEntryBytes reads through a handle opened on that
 * archive.
 */
#include <zelvor/format/bruker/TimsSource.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/base/TerminationCleanup.h>

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace Zelvor::Tims
{
  namespace fs = std::filesystem;

  namespace
  {
    // Every archive failure goes through here, so the ParseError always names the archive and
    // prefixes the cause with "bad .d.zip archive: ".
    [[noreturn]] void badArchive(const std::string& path, const std::string& what)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "bad .d.zip archive: " + what);
    }

    // zip_open reports a failure only as an integer code, with no zip_t to ask, so the code is
    // turned into text through a temporary zip_error_t that is finalized before returning.
    std::string zipError(int code)
    {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return text;
    }

    // The index of the shallowest entry named `name` (at the root or in one folder of the
    // archive), or -1.
    std::int64_t findEntry(zip_t* archive, const std::string& name, std::string* prefix)
    {
      // The shortest full entry name wins: "analysis.tdf" (12 characters) beats
      // "run.d/analysis.tdf" (18); on equal lengths the earlier index stays, because the
      // comparison is strict.
      std::int64_t best = -1;
      std::size_t best_length = 0;
      const zip_int64_t entries = zip_get_num_entries(archive, 0);
      for (zip_int64_t i = 0; i < entries; ++i)
      {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (entry == nullptr) continue;
        const std::string text(entry);
        if (text.size() < name.size() || text.compare(text.size() - name.size(), name.size(), name) != 0) continue;
        const std::size_t head = text.size() - name.size();
        // The character before the matched suffix must be '/', so "xanalysis.tdf" does not match
        // "analysis.tdf"; a head of 0 means the entry sits at the root.
        if (head > 0 && text[head - 1] != '/') continue;
        if (best < 0 || text.size() < best_length)
        {
          best = i;
          best_length = text.size();
          // The prefix keeps its trailing slash, e.g. "run.d/", so it can be joined directly to
          // another entry name.
          if (prefix) *prefix = text.substr(0, head);
        }
      }
      return best;
    }

    // The folders inside the archive that hold a run (analysis.tdf or analysis.tsf), "" for
    // the archive's root.
    std::set<std::string> runFolders(zip_t* archive)
    {
      std::set<std::string> folders;
      const zip_int64_t entries = zip_get_num_entries(archive, 0);
      for (zip_int64_t i = 0; i < entries; ++i)
      {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (entry == nullptr) continue;
        const std::string text(entry);
        const std::size_t slash = text.rfind('/');
        const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        // The folder key keeps its trailing slash ("a.d/analysis.tsf" gives "a.d/", a root entry
        // gives ""); a .tdf and a .tsf in the same folder collapse into one key.
        if (name == "analysis.tdf" || name == "analysis.tsf") folders.insert(text.substr(0, text.size() - name.size()));
      }
      return folders;
    }

    zip_stat_t statEntry(zip_t* archive, std::int64_t index, const std::string& name, const std::string& path)
    {
      zip_stat_t stat;
      zip_stat_init(&stat);
      if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
      {
        badArchive(path, "cannot read " + name + ": " + zip_strerror(archive));
      }
      // libzip fills only the fields flagged in `valid`, and the declared size is what extract_
      // bounds inflation by and what openFrames compares with `reach`.
      if (!(stat.valid & ZIP_STAT_SIZE)) badArchive(path, name + " declares no size");
      return stat;
    }

    bool isStored(const zip_stat_t& stat)
    {
      // Only an entry that reports no compression and no encryption counts as stored; an
      // unreported compression method counts as compressed, while an unreported encryption method
      // counts as none.
      return (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE &&
             (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE);
    }

    // Refuses an inflation that the temporary folder has no room for, before a byte is written.
    void checkRoom(const std::string& folder, std::uint64_t bytes, const std::string& name)
    {
      struct statvfs fs_stat;
      // When statvfs fails, no room check is made and the inflation goes ahead.
      if (::statvfs(folder.c_str(), &fs_stat) != 0) return;
      // f_bavail counts blocks available to unprivileged users, in units of f_frsize; e.g. 1000
      // blocks of 4096 bytes give 4,096,000 free bytes.
      const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs_stat.f_bavail) * fs_stat.f_frsize;
      if (bytes <= free_bytes) return;
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, folder,
                                          name + " inflates to " + std::to_string(bytes) + " bytes, but only " +
                                            std::to_string(free_bytes) +
                                            " bytes are free in the temporary folder (TMPDIR)");
    }

    // Owns a raw POSIX descriptor, so an exception thrown while extract_ writes still closes it;
    // -1 means none, and copying is deleted so the descriptor is never closed twice.
    struct Descriptor
    {
      int fd = -1;
      Descriptor() = default;
      Descriptor(const Descriptor&) = delete;
      Descriptor& operator=(const Descriptor&) = delete;
      ~Descriptor()
      {
        if (fd >= 0) ::close(fd);
      }
    };

    void writeAll(int fd, const char* data, std::size_t size, const std::string& target)
    {
      // write may take fewer bytes than asked, so the loop advances by what was written; EINTR is
      // retried, while 0 or any other error throws with the errno text.
      while (size > 0)
      {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0)
        {
          throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, target,
                                              "cannot write the inflated data: " + systemErrorText(errno));
        }
        data += done;
        size -= static_cast<std::size_t>(done);
      }
    }

    class FileBytes : public ByteSource
    {
    public:
      // Existence is checked apart from the stream state, so a missing file gives FileNotFound and
      // an unopenable one FileNotReadable; the size comes from the filesystem, not the stream.
      explicit FileBytes(const std::string& path) : in_(path, std::ios::binary)
      {
        std::error_code ec;
        if (!fs::exists(path, ec)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
        if (!in_) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
        size_ = fs::file_size(path, ec);
        if (ec) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, ec.message());
      }
      std::uint64_t size() const override { return size_; }
      bool read(std::uint64_t offset, char* out, std::size_t count) override
      {
        // Clears the eof/fail bits left by an earlier short read, which would otherwise make every
        // later seek and read fail; false means fewer than `count` bytes arrived.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(out, static_cast<std::streamsize>(count));
        return static_cast<bool>(in_);
      }

    private:
      std::ifstream in_;
      std::uint64_t size_ = 0;
    };

    // An entry stored without compression, read by offset from the archive.
    class StoredEntryBytes : public ByteSource
    {
    public:
      // One entry handle is kept for the object's whole life; each read seeks within it, and the
      // destructor closes it.
      StoredEntryBytes(zip_t* archive, zip_uint64_t index, std::uint64_t size, const std::string& path)
        : file_(zip_fopen_index(archive, index, 0)), size_(size)
      {
        if (file_ == nullptr) badArchive(path, std::string("cannot open analysis.tdf_bin: ") + zip_strerror(archive));
      }
      ~StoredEntryBytes() override { zip_fclose(file_); }
      std::uint64_t size() const override { return size_; }
      bool read(std::uint64_t offset, char* out, std::size_t count) override
      {
        if (zip_fseek(file_, static_cast<zip_int64_t>(offset), SEEK_SET) != 0) return false;
        std::size_t done = 0;
        while (done < count)
        {
          // zip_fread can return fewer bytes than asked, so it is repeated; 0 (end of entry) or an
          // error returns false, so a read running past the end fails.
          const zip_int64_t got = zip_fread(file_, out + done, count - done);
          if (got <= 0) return false;
          done += static_cast<std::size_t>(got);
        }
        return true;
      }

    private:
      zip_file_t* file_;
      std::uint64_t size_;
    };
  } // namespace

  // Any regular file qualifies; whether it really is a zip is only learned when zip_open is tried.
  bool Source::isArchive(const std::string& path)
  {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
  }

  // For a folder the file is checked directly; for an archive the name is matched at any folder
  // depth, and an archive that will not open gives false instead of throwing.
  bool Source::holds(const std::string& path, const std::string& name)
  {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fs::exists(fs::path(path) / name, ec);
    if (!isArchive(path)) return false;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) return false;
    const bool found = findEntry(archive, name, nullptr) >= 0;
    zip_discard(archive);
    return found;
  }

  // For a folder input, frames_path_ is only built, not checked; a missing analysis.tdf_bin
  // surfaces when openFrames constructs FileBytes.
  Source::Source(const std::string& path) : path_(path)
  {
    std::error_code ec;
    if (fs::is_directory(path, ec))
    {
      database_path_ = (fs::path(path) / "analysis.tdf").string();
      frames_path_ = (fs::path(path) / "analysis.tdf_bin").string();
      if (!fs::exists(database_path_, ec)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, database_path_);
      return;
    }
    if (!isArchive(path)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    // The destructor does not run for a constructor that throws, so release_ here closes the
    // archive and drops the temporary folder before rethrowing.
    try
    {
      openArchive_();
    }
    catch (...)
    {
      release_();
      throw;
    }
  }

  Source::~Source() { release_(); }

  void Source::openArchive_()
  {
    int code = 0;
    archive_ = zip_open(path_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive_ == nullptr) badArchive(path_, zipError(code));
    const std::set<std::string> runs = runFolders(archive_);
    // Several run folders are refused, listing them, with "/" standing for the root.
    if (runs.size() > 1)
    {
      std::string names;
      for (const auto& run : runs) names += (names.empty() ? "'" : ", '") + (run.empty() ? "/" : run) + "'";
      badArchive(path_, "it holds " + std::to_string(runs.size()) + " runs (" + names + "); give each run its own archive");
    }
    // With no run folder the prefix stays empty and the lookup below fails with "no analysis.tdf";
    // a folder holding only analysis.tsf also fails there.
    entry_prefix_ = runs.empty() ? std::string() : *runs.begin();
    // zip_name_locate with flags 0 needs the exact full name, unlike findEntry's suffix search.
    const zip_int64_t database = zip_name_locate(archive_, (entry_prefix_ + "analysis.tdf").c_str(), 0);
    if (database < 0) badArchive(path_, "it holds no analysis.tdf");
    // The private folder is created only after the archive passed its checks, and extract_ writes
    // every inflated file into it.
    private_dir_ = std::make_unique<TempDir>(File::getTempDirectory(), false, "zelvor-d-");
    database_path_ = extract_(database, "analysis.tdf");
  }

  void Source::release_()
  {
    // archive_ is reset so a second call does nothing, and because openFrames reads nullptr as
    // folder input.
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = nullptr;
    private_dir_.reset();
  }

  std::string Source::extract_(std::int64_t index, const std::string& name)
  {
    // Order matters: stat, room check, open, create the target, copy within the declared size,
    // check the exact size, then close with an error check.
    const zip_stat_t stat = statEntry(archive_, index, name, path_);
    checkRoom(private_dir_->getPath(), stat.size, name);
    const std::string target = private_dir_->getPath() + name;
    zip_file_t* entry = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) badArchive(path_, "cannot open " + name + ": " + zip_strerror(archive_));
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry_closer(entry, zip_fclose);
    // Made and registered in one step: a termination that removes the folder finds it in there.
    Descriptor file;
    const auto registration = TerminationCleanup::Registration::made([&]() -> std::vector<std::string> {
      // O_EXCL refuses an existing file, so a target is never overwritten; extracting the same
      // name twice throws.
      file.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (file.fd < 0)
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, target, systemErrorText(errno));
      }
      return {target};
    });
    std::vector<char> buffer(1 << 20);
    std::uint64_t written = 0;
    zip_int64_t got = 0;
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0)
    {
      written += static_cast<std::uint64_t>(got);
      // The total is checked before the chunk is written, so nothing past the declared size
      // reaches disk: declaring 100 bytes and reading a chunk that brings the total to 150 throws
      // before that write.
      if (written > stat.size)
      {
        badArchive(path_, name + " inflates to more than the " + std::to_string(stat.size) + " bytes it declares");
      }
      writeAll(file.fd, buffer.data(), static_cast<std::size_t>(got), target);
    }
    if (got < 0) badArchive(path_, "cannot read " + name + ": " + zip_file_strerror(entry));
    // An entry that inflates to fewer bytes than it declares is refused as well.
    if (written != stat.size)
    {
      badArchive(path_, name + " inflates to " + std::to_string(written) + " bytes, not the " + std::to_string(stat.size) +
                          " it declares");
    }
    // close can report a delayed write error; std::exchange sets fd to -1 first, so Descriptor
    // does not close it again.
    if (::close(std::exchange(file.fd, -1)) != 0)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, target,
                                          "cannot write the inflated data: " + systemErrorText(errno));
    }
    return target;
  }

  // The data is discarded and only a read error matters; its text is taken before zip_fclose,
  // because the message belongs to the entry.
  void Source::verifyStored_(std::int64_t index, const std::string& name)
  {
    // Read by offset, a stored entry would never meet its CRC: one pass to the end checks it first.
    zip_file_t* entry = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) badArchive(path_, "cannot open " + name + ": " + zip_strerror(archive_));
    std::vector<char> buffer(1 << 20);
    zip_int64_t got = 0;
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0)
    {
    }
    const std::string cause = got < 0 ? zip_file_strerror(entry) : std::string();
    zip_fclose(entry);
    if (got < 0) badArchive(path_, "cannot read " + name + ": " + cause);
  }

  std::unique_ptr<ByteSource> Source::openFrames(std::uint64_t reach)
  {
    if (archive_ == nullptr) return std::make_unique<FileBytes>(frames_path_);
    const std::string name = entry_prefix_ + "analysis.tdf_bin";
    const std::int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    // The name includes the run folder's prefix, so only the analysis.tdf_bin beside the extracted
    // analysis.tdf is accepted.
    if (index < 0) badArchive(path_, "it holds no " + name + " beside analysis.tdf");
    const zip_stat_t stat = statEntry(archive_, index, "analysis.tdf_bin", path_);
    // A stored entry is read in place, so `reach` is not checked here: nothing is inflated and no
    // temporary space is used.
    if (isStored(stat))
    {
      verifyStored_(index, "analysis.tdf_bin");
      return std::make_unique<StoredEntryBytes>(archive_, static_cast<zip_uint64_t>(index), stat.size, path_);
    }
    // With `reach` 1,000,000 and a declared size of 2,000,000, the entry is refused before any
    // byte is inflated.
    if (stat.size > reach)
    {
      badArchive(path_, "analysis.tdf_bin declares " + std::to_string(stat.size) + " bytes, more than the " +
                          std::to_string(reach) + " that the frames of analysis.tdf can lie in");
    }
    // The inflated copy stays in the private folder until release_ drops it.
    return std::make_unique<FileBytes>(extract_(index, "analysis.tdf_bin"));
  }
} // namespace Zelvor::Tims
