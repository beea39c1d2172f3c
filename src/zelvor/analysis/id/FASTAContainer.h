// Protein databases seen in chunks, so that algorithms over a whole proteome keep bounded memory:
// FASTAContainer<TFI_File> streams a FASTA file, FASTAContainer<TFI_Vector> walks entries already in
// memory. Both offer the same interface: readNextChunk() moves to the next chunk (false at the end),
// chunkAt(i) is its i-th entry, chunkOffset() the database index of chunkAt(0), reset() starts over.
#pragma once

#include <zelvor/format/fasta/FASTAFile.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  // Tags of the two kinds of container.
  enum TFI_File
  {
  };
  enum TFI_Vector
  {
  };

  template <typename T>
  class FASTAContainer;

  template <>
  class FASTAContainer<TFI_File>
  {
  public:
    static constexpr std::size_t DEFAULT_CHUNK_ENTRIES = 20000;

    // The file is opened by the first readNextChunk(); errors of FASTAFile::readStart surface there.
    explicit FASTAContainer(const std::string& fasta_path, std::size_t chunk_entries = DEFAULT_CHUNK_ENTRIES);
    ~FASTAContainer();
    FASTAContainer(const FASTAContainer&) = delete;
    FASTAContainer& operator=(const FASTAContainer&) = delete;

    // Replaces the current chunk by the next entries of the file; false (and an empty chunk) at the end.
    bool readNextChunk();
    std::size_t chunkSize() const { return chunk_.size(); }
    const FASTAEntry& chunkAt(std::size_t pos) const { return chunk_[pos]; }
    // Database index (0-based, in file order) of chunkAt(0).
    std::size_t chunkOffset() const { return offset_; }
    // Back to the start of the file; the next readNextChunk() returns the first entries again.
    void reset();
    const std::string& path() const { return path_; }
    std::size_t chunkEntries() const { return chunk_entries_; }

  private:
    std::string path_;
    std::size_t chunk_entries_;
    std::unique_ptr<FASTAFile> reader_;
    bool at_end_ = false;
    std::vector<FASTAEntry> chunk_;
    std::size_t offset_ = 0;
    std::size_t next_offset_ = 0;
  };

  template <>
  class FASTAContainer<TFI_Vector>
  {
  public:
    static constexpr std::size_t DEFAULT_CHUNK_ENTRIES = 20000;

    // `data` is referenced, not copied: it must outlive the container and stay unchanged while in use.
    explicit FASTAContainer(const std::vector<FASTAEntry>& data, std::size_t chunk_entries = DEFAULT_CHUNK_ENTRIES)
      : data_(data), chunk_entries_(chunk_entries == 0 ? 1 : chunk_entries)
    {
    }

    bool readNextChunk()
    {
      offset_ = next_offset_;
      size_ = offset_ < data_.size() ? std::min(chunk_entries_, data_.size() - offset_) : 0;
      next_offset_ = offset_ + size_;
      return size_ > 0;
    }
    std::size_t chunkSize() const { return size_; }
    const FASTAEntry& chunkAt(std::size_t pos) const { return data_[offset_ + pos]; }
    std::size_t chunkOffset() const { return offset_; }
    void reset()
    {
      offset_ = 0;
      next_offset_ = 0;
      size_ = 0;
    }
    std::size_t chunkEntries() const { return chunk_entries_; }

  private:
    const std::vector<FASTAEntry>& data_;
    std::size_t chunk_entries_;
    std::size_t offset_ = 0;
    std::size_t next_offset_ = 0;
    std::size_t size_ = 0;
  };
} // namespace Zelvor
