#include <zelvor/format/bruker/TimsSource.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Zelvor::Tims
{
  namespace fs = std::filesystem;

  namespace
  {
    [[noreturn]] void badArchive(const std::string& path, const std::string& what)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "bad .d.zip archive: " + what);
    }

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
        if (head > 0 && text[head - 1] != '/') continue;
        if (best < 0 || text.size() < best_length)
        {
          best = i;
          best_length = text.size();
          if (prefix) *prefix = text.substr(0, head);
        }
      }
      return best;
    }

    class FileBytes : public ByteSource
    {
    public:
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

  bool Source::isArchive(const std::string& path)
  {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
  }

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
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive_ == nullptr) badArchive(path, zipError(code));
    const std::int64_t database = findEntry(archive_, "analysis.tdf", &entry_prefix_);
    if (database < 0)
    {
      release_();
      badArchive(path, "it holds no analysis.tdf");
    }
    std::string dir = (fs::path(File::getTempDirectory()) / "zelvor-d-XXXXXX").string();
    std::vector<char> pattern(dir.begin(), dir.end());
    pattern.push_back('\0');
    if (::mkdtemp(pattern.data()) == nullptr)
    {
      release_();
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, dir);
    }
    private_dir_ = pattern.data();
    try
    {
      database_path_ = extract_(database, "analysis.tdf");
    }
    catch (...)
    {
      release_();
      throw;
    }
  }

  Source::~Source() { release_(); }

  void Source::release_()
  {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = nullptr;
    if (!private_dir_.empty())
    {
      std::error_code ec;
      fs::remove_all(private_dir_, ec);
      private_dir_.clear();
    }
  }

  std::string Source::extract_(std::int64_t index, const std::string& name)
  {
    const std::string target = (fs::path(private_dir_) / name).string();
    zip_file_t* entry = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) badArchive(path_, "cannot open " + name + ": " + zip_strerror(archive_));
    std::ofstream out(target, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    zip_int64_t got = 0;
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0) out.write(buffer.data(), got);
    const std::string cause = got < 0 ? zip_file_strerror(entry) : std::string();
    zip_fclose(entry);
    out.close();
    if (got < 0) badArchive(path_, "cannot read " + name + ": " + cause);
    if (!out) throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, target);
    return target;
  }

  std::unique_ptr<ByteSource> Source::openFrames()
  {
    if (archive_ == nullptr) return std::make_unique<FileBytes>(frames_path_);
    const std::int64_t index = zip_name_locate(archive_, (entry_prefix_ + "analysis.tdf_bin").c_str(), 0);
    if (index < 0) badArchive(path_, "it holds no " + entry_prefix_ + "analysis.tdf_bin beside analysis.tdf");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
    {
      badArchive(path_, std::string("cannot read analysis.tdf_bin: ") + zip_strerror(archive_));
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE && (stat.valid & ZIP_STAT_SIZE) &&
        (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE))
    {
      return std::make_unique<StoredEntryBytes>(archive_, static_cast<zip_uint64_t>(index), stat.size, path_);
    }
    return std::make_unique<FileBytes>(extract_(index, "analysis.tdf_bin"));
  }
} // namespace Zelvor::Tims
