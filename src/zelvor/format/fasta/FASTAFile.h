// FASTA reader and writer. Reading streams entry by entry (readStart/readNext), so memory stays flat
// in the file size; load() is a convenience on top. Writing goes to a temporary file in the target
// folder that writeEnd() renames to the final name.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class AtomicFileWriter;

  struct FASTAEntry
  {
    std::string identifier;  // header text up to the first blank ("sp|P38013|AHP1_YEAST")
    std::string description; // the rest of the header, leading blanks removed
    std::string sequence;    // residues, line breaks and blanks removed

    FASTAEntry() = default;
    FASTAEntry(std::string id, std::string desc, std::string seq)
      : identifier(std::move(id)), description(std::move(desc)), sequence(std::move(seq))
    {
    }
    bool operator==(const FASTAEntry& rhs) const = default;
  };

  class FASTAFile
  {
  public:
    FASTAFile();
    ~FASTAFile();
    FASTAFile(const FASTAFile&) = delete;
    FASTAFile& operator=(const FASTAFile&) = delete;

    // Opens a file for reading. Throws Exception::FileNotFound / FileNotReadable.
    void readStart(const std::string& path);
    // The next entry; false at the end of the file. Throws Exception::ParseError for sequence
    // lines before the first header.
    bool readNext(FASTAEntry& entry);
    bool atEnd() const;
    // Byte offset of the next header (for resuming with setPosition); -1 when not reading.
    std::int64_t position() const;
    // Continues reading at a byte offset returned by position().
    void setPosition(std::int64_t offset);
    // Entries read so far.
    std::uint64_t entriesRead() const { return entries_read_; }

    // Opens a temporary file beside `path`. Throws Exception::UnableToCreateFile.
    void writeStart(const std::string& path);
    // Writes one entry; the sequence is wrapped at `line_width` characters (0: one line).
    void writeNext(const FASTAEntry& entry);
    // Closes and renames the temporary file to the final name. Throws Exception::UnableToCreateFile.
    void writeEnd();
    void setLineWidth(std::size_t line_width) { line_width_ = line_width; }

    static void load(const std::string& path, std::vector<FASTAEntry>& entries);
    static void store(const std::string& path, const std::vector<FASTAEntry>& entries);

  private:
    void abortWrite_();

    std::string read_path_;
    std::unique_ptr<std::ifstream> in_;
    std::string pending_header_; // header line read ahead of the entry it starts
    bool has_pending_header_ = false;
    std::int64_t pending_offset_ = -1;
    std::int64_t cursor_ = 0; // byte offset of the next line
    std::uint64_t entries_read_ = 0;
    std::vector<char> read_buffer_;

    std::unique_ptr<AtomicFileWriter> writer_;
    std::size_t line_width_ = 60;
  };
} // namespace Zelvor
