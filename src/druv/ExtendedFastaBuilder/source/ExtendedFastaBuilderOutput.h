// Output side of the ExtendedFastaBuilder run: one spool file per PEFF prefix while the
// input streams through, then the PEFF file assembled from the header, the header blocks
// and the spools under a temporary name and renamed into place only when complete.
#pragma once

#include <zelvor/base/TerminationCleanup.h>

#include <zelvor/format/peff/PeffWriter.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  // The download date (YYYY_MM_DD) in the input file's name (the last one), or "".
  std::string dbVersionFromFileName(const std::string& path);

  // A PEFF prefix ends up in header lines and accessions: letters, digits and "_" only.
  bool isValidPeffPrefix(const std::string& prefix);
  // True when the text holds a byte below 0x20 or DEL.
  bool hasControlCharacters(const std::string& text);

  struct TransferCounts
  {
    std::uint64_t applied = 0;
    std::uint64_t applied_entries = 0;
    std::uint64_t rejected = 0;
    std::uint64_t rejected_entries = 0;
  };

  // The temporary output of one prefix.
  struct SpoolFile
  {
    std::string path;
    std::unique_ptr<std::ofstream> stream;
    std::int32_t entry_count = 0;
    bool has_annotation_identifiers = false;
  };

  // Creates a new file with a unique name in `directory` (exclusive create); returns its path,
  // or "" when no file could be created there.
  [[nodiscard]] std::string createUniqueFile(const std::string& directory, const std::string& stem);

  // The folder a file path lies in ("." for a bare name).
  std::string parentDirectory(const std::string& path);

  // The spools of one run, by prefix. Files are created in the output folder under unique
  // names and are deleted by removeAll() and by the destructor, whatever ends the run.
  class PeffSpoolSet
  {
  public:
    explicit PeffSpoolSet(std::string directory);
    ~PeffSpoolSet();
    PeffSpoolSet(const PeffSpoolSet&) = delete;
    PeffSpoolSet& operator=(const PeffSpoolSet&) = delete;

    // The spool of a prefix, created on first use; null when it cannot be created.
    [[nodiscard]] SpoolFile* spoolFor(const std::string& prefix);

    std::map<std::string, SpoolFile>& spools() { return spools_; }
    const std::vector<std::string>& prefixOrder() const { return prefix_order_; }
    // Path of the spool that could not be created or written.
    const std::string& failedPath() const { return failed_path_; }
    void setFailedPath(const std::string& path) { failed_path_ = path; }

    // Flushes and closes every open spool; false (and failedPath() set) when a write failed.
    [[nodiscard]] bool closeAll();
    // Closes every open spool and deletes every spool file.
    void removeAll();

  private:
    std::string directory_;
    std::map<std::string, SpoolFile> spools_;
    std::vector<std::string> prefix_order_;
    std::vector<std::string> created_paths_;
    std::vector<Zelvor::TerminationCleanup::Registration> removed_on_termination_;
    std::string failed_path_;
  };

  enum class PeffAssemblyResult
  {
    Written,
    OutputNotOpened,   // no temporary output file could be created
    SpoolNotReadable,  // failed_path names the spool
    OutputWriteFailed  // a write, the close or the rename failed
  };

  // Writes the file header, one header block per prefix (in prefix order) and the spools'
  // contents to a temporary file next to `output`, then renames it to `output`. On every
  // failure the temporary is removed and `output` is left untouched; `cause` (when given) says why.
  [[nodiscard]] PeffAssemblyResult assemblePeffFile(const std::string& output, const std::vector<PeffHeaderBlock>& blocks,
                                                    PeffSpoolSet& spools, std::string& failed_path,
                                                    std::string* cause = nullptr);
} // namespace Zelvor
