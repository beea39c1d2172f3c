/*
 * Streams a FASTA file chunk by chunk: the reader is opened lazily on the first read, and each
 * chunk records the 0-based database index of its first entry.
 */
#include <zelvor/analysis/id/FASTAContainer.h>

namespace Zelvor
{
  FASTAContainer<TFI_File>::FASTAContainer(const std::string& fasta_path, std::size_t chunk_entries)
    : path_(fasta_path), chunk_entries_(chunk_entries == 0 ? 1 : chunk_entries)
  {
  }

  FASTAContainer<TFI_File>::~FASTAContainer() = default;

  bool FASTAContainer<TFI_File>::readNextChunk()
  {
    chunk_.clear();
    // The offset advances even when the end was already reached, so after a final false
    // chunkOffset() equals the number of entries read.
    offset_ = next_offset_;
    if (at_end_)
    {
      return false;
    }
    if (!reader_)
    {
      reader_ = std::make_unique<FASTAFile>();
      reader_->readStart(path_);
    }
    chunk_.reserve(chunk_entries_);
    FASTAEntry entry;
    while (chunk_.size() < chunk_entries_ && reader_->readNext(entry))
    {
      chunk_.push_back(std::move(entry));
      entry = FASTAEntry();
    }
    // A short chunk means readNext ran dry, so the reader is released and the next call returns
    // false at once without reopening the file; a file whose size is a multiple of chunk_entries_
    // needs one extra call that yields an empty chunk.
    if (chunk_.size() < chunk_entries_)
    {
      at_end_ = true;
      reader_.reset();
    }
    next_offset_ = offset_ + chunk_.size();
    return !chunk_.empty();
  }

  void FASTAContainer<TFI_File>::reset()
  {
    reader_.reset();
    at_end_ = false;
    chunk_.clear();
    offset_ = 0;
    next_offset_ = 0;
  }
} // namespace Zelvor
