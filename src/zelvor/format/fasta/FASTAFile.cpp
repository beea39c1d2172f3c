/*
 * Streams FASTA entries from a file and writes them through an AtomicFileWriter. Reading keeps one
 * header of look-ahead: readNext() collects sequence lines until it meets the next header, then
 * stores that header and its byte offset as the start of the following call. cursor_ tracks the
 * byte offset of every line, so position() and setPosition() can resume at a header. Writing needs
 * writeStart(), any number of writeNext() calls and then writeEnd(); load() and store() wrap these
 * sequences.
 */
#include <zelvor/format/fasta/FASTAFile.h>

#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace Zelvor
{
  namespace
  {
    void trimRight(std::string& line)
    {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      {
        line.pop_back();
      }
    }

    // Skips index 0, the '>'; the identifier runs to the first space or tab, and the description
    // starts at the next non-blank character, so ">sp|P1|X  some text" gives "sp|P1|X" and "some
    // text". A header with nothing after '>' gives an empty identifier.
    void splitHeader(const std::string& header, FASTAEntry& entry)
    {
      // header without '>'
      std::size_t start = 1;
      const std::size_t blank = header.find_first_of(" \t", start);
      entry.identifier = header.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
      entry.description.clear();
      if (blank != std::string::npos)
      {
        const std::size_t text = header.find_first_not_of(" \t", blank);
        if (text != std::string::npos)
        {
          entry.description = header.substr(text);
        }
      }
    }
  } // namespace

  FASTAFile::FASTAFile() = default;

  FASTAFile::~FASTAFile() { abortWrite_(); }

  void FASTAFile::readStart(const std::string& path)
  {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    }
    in_ = std::make_unique<std::ifstream>();
    // Installs a 1 MiB stream buffer before open() is called.
    read_buffer_.resize(1 << 20);
    in_->rdbuf()->pubsetbuf(read_buffer_.data(), static_cast<std::streamsize>(read_buffer_.size()));
    in_->open(path, std::ios::binary);
    // A directory is rejected as unreadable even when the stream opened.
    if (!*in_ || fs::is_directory(path, ec))
    {
      in_.reset();
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    }
    // Resets the read-ahead state so a new readStart() on the same object starts fresh from byte
    // 0.
    read_path_ = path;
    has_pending_header_ = false;
    pending_offset_ = 0;
    cursor_ = 0;
    entries_read_ = 0;
  }

  bool FASTAFile::readNext(FASTAEntry& entry)
  {
    if (!in_)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "readNext() without readStart()");
    }
    std::string line;
    std::int64_t line_offset = 0;
    // Find the header (read ahead by the previous entry, or the first of the file).
    while (!has_pending_header_)
    {
      line_offset = cursor_;
      if (!std::getline(*in_, line))
      {
        // At the end of the file, position() reports -1 from now on.
        pending_offset_ = -1;
        return false;
      }
      // getline drops the newline but keeps a carriage return, so adding 1, except for a final
      // line without a newline, keeps cursor_ an exact byte offset; for ">a\nACGT\n" the header is
      // at 0 and the sequence line at 3.
      cursor_ += static_cast<std::int64_t>(line.size()) + (in_->eof() ? 0 : 1);
      trimRight(line);
      if (line.empty() || line[0] == ';')
      {
        continue; // blank lines and old-style comments
      }
      if (line[0] != '>')
      {
        // These two checks fire only on the first line of the file, giving a clearer message than
        // the general one below.
        if (line_offset == 0 && line.size() >= 2 && line[0] == '\x1f' && line[1] == '\x8b')
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, read_path_,
                                      "a gzip-compressed file; FASTA input is read as plain text, decompress it first");
        }
        if (line_offset == 0 && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, read_path_,
                                      "the file starts with a UTF-8 byte order mark; save it as plain text without one");
        }
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, read_path_,
                                    "sequence data before the first header (byte " + std::to_string(line_offset) + ")");
      }
      pending_header_ = line;
      pending_offset_ = line_offset;
      has_pending_header_ = true;
    }
    // Clearing the flag makes the next call read a fresh header unless the loop below finds one.
    splitHeader(pending_header_, entry);
    has_pending_header_ = false;
    entry.sequence.clear();
    while (true)
    {
      line_offset = cursor_;
      if (!std::getline(*in_, line))
      {
        pending_offset_ = -1;
        break;
      }
      cursor_ += static_cast<std::int64_t>(line.size()) + (in_->eof() ? 0 : 1);
      // Only a '>' in the first column starts the next entry; its line is kept with its offset for
      // the next call and for position().
      if (!line.empty() && line[0] == '>')
      {
        trimRight(line);
        pending_header_ = line;
        pending_offset_ = line_offset;
        has_pending_header_ = true;
        break;
      }
      if (!line.empty() && line[0] == ';')
      {
        continue;
      }
      // Spaces, tabs and carriage returns inside sequence lines are dropped and blank lines add
      // nothing, so an entry without sequence lines gets an empty sequence.
      for (char c : line)
      {
        if (c != ' ' && c != '\t' && c != '\r')
        {
          entry.sequence += c;
        }
      }
    }
    ++entries_read_;
    return true;
  }

  // Reports the end when not reading, or when no header is pending and the stream has nothing
  // more.
  bool FASTAFile::atEnd() const { return !in_ || (!has_pending_header_ && (in_->eof() || in_->peek() == EOF)); }

  std::int64_t FASTAFile::position() const { return in_ ? pending_offset_ : -1; }

  void FASTAFile::setPosition(std::int64_t offset)
  {
    if (!in_)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "setPosition() without readStart()");
    }
    // clear() resets the end-of-file state left by an earlier read, which would otherwise make
    // seekg fail.
    in_->clear();
    in_->seekg(offset);
    if (!*in_)
    {
      throw Exception::IOException(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, read_path_,
                                   "cannot seek to byte " + std::to_string(offset));
    }
    // The next readNext() reads from offset and expects a header there; sequence data at that
    // offset throws ParseError.
    has_pending_header_ = false;
    pending_offset_ = offset;
    cursor_ = offset;
  }

  void FASTAFile::writeStart(const std::string& path)
  {
    // Drops a writer left over from an unfinished write before the new one is created.
    abortWrite_();
    writer_ = std::make_unique<AtomicFileWriter>(path);
  }

  void FASTAFile::writeNext(const FASTAEntry& entry)
  {
    if (!writer_)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "writeNext() without writeStart()");
    }
    std::ostream& out = writer_->stream();
    out << '>' << entry.identifier;
    if (!entry.description.empty())
    {
      out << ' ' << entry.description;
    }
    out << '\n';
    const std::string& seq = entry.sequence;
    // Width 0 writes the whole sequence on one line; the max with 1 keeps the step nonzero for an
    // empty sequence, which writes only the header. With width 60, 130 residues give lines of 60,
    // 60 and 10.
    const std::size_t width = line_width_ == 0 ? std::max<std::size_t>(seq.size(), 1) : line_width_;
    for (std::size_t i = 0; i < seq.size(); i += width)
    {
      out.write(seq.data() + i, static_cast<std::streamsize>(std::min(width, seq.size() - i)));
      out << '\n';
    }
  }

  void FASTAFile::writeEnd()
  {
    if (!writer_)
    {
      return;
    }
    // Whatever happens, the writer is gone afterwards; a failed commit leaves no file behind.
    std::unique_ptr<AtomicFileWriter> writer = std::move(writer_);
    writer->commit();
  }

  void FASTAFile::abortWrite_()
  {
    writer_.reset();
  }

  void FASTAFile::load(const std::string& path, std::vector<FASTAEntry>& entries)
  {
    // Cleared first; if a ParseError is thrown mid-file, entries keeps those read before it.
    entries.clear();
    FASTAFile file;
    file.readStart(path);
    FASTAEntry entry;
    while (file.readNext(entry))
    {
      entries.push_back(std::move(entry));
      // Gives the moved-from object a defined empty state before it is reused.
      entry = FASTAEntry();
    }
  }

  void FASTAFile::store(const std::string& path, const std::vector<FASTAEntry>& entries)
  {
    FASTAFile file;
    file.writeStart(path);
    for (const FASTAEntry& entry : entries)
    {
      file.writeNext(entry);
    }
    // If writeNext throws, writeEnd is skipped and the destructor drops the writer without
    // committing.
    file.writeEnd();
  }
} // namespace Zelvor
