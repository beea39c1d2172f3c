// Where the two files of a timsTOF run come from: a ".d" folder, or a zip archive of one
// (".d.zip"). An archive is read in place: the SQLite metadata is copied into a private
// temporary folder (SQLite needs a file) that is removed again, also by a terminated run; the
// frame data is read from the archive by offset when stored uncompressed (checked against its
// CRC first), else inflated into that private folder. Nothing is inflated beyond the size an
// entry declares, nor beyond the free space of the temporary folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct zip zip_t;

namespace Zelvor
{
  class TempDir;
}

namespace Zelvor::Tims
{
  // Random access to the bytes of analysis.tdf_bin.
  class ByteSource
  {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads `count` bytes at `offset`; false when they cannot be read.
    virtual bool read(std::uint64_t offset, char* out, std::size_t count) = 0;
  };

  class Source
  {
  public:
    // Throws FileNotFound (no such path, no analysis.tdf/analysis.tdf_bin in the folder),
    // ParseError naming the archive and the cause (not a zip archive, no run or more than one run
    // inside, bad entry) or UnableToCreateFile naming the cause (no room in the temporary folder).
    explicit Source(const std::string& path);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The entry or file names of the run ("analysis.tdf" and so on) found in a folder or archive.
    static bool holds(const std::string& path, const std::string& name);
    static bool isArchive(const std::string& path);

    const std::string& databasePath() const { return database_path_; }
    // `reach`: the bytes of analysis.tdf_bin that the run's frames can lie in. A compressed entry
    // that declares more is refused before anything is inflated.
    std::unique_ptr<ByteSource> openFrames(std::uint64_t reach);

  private:
    void openArchive_();
    std::string extract_(std::int64_t index, const std::string& name);
    void verifyStored_(std::int64_t index, const std::string& name);
    void release_();

    std::string path_;
    std::string database_path_;
    std::string frames_path_;    // folder input
    std::string entry_prefix_;   // archive: the folder of analysis.tdf inside the archive
    std::unique_ptr<TempDir> private_dir_; // archive: the temporary folder, removed by the destructor
    zip_t* archive_ = nullptr;
  };
} // namespace Zelvor::Tims
