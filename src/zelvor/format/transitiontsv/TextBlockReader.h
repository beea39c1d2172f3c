// A text file read in large blocks of whole lines: each block is one read call, and the part of a
// line at a block's end is carried to the next block. Lines end at '\n' (or "\r\n"); the last line
// may lack it. A file whose first line ends in a lone '\r' (old Mac text) has its '\r's read as '\n'.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  class TextBlockReader
  {
  public:
    static constexpr std::size_t DEFAULT_BLOCK_BYTES = std::size_t{1} << 20;

    // Throws FileNotReadable when the file does not open.
    explicit TextBlockReader(const std::string& filename, std::size_t block_bytes = DEFAULT_BLOCK_BYTES);

    // The next line without its '\n'; false at the end of the file.
    bool nextLine(std::string& line);

    // The next whole lines into `text` (each with its '\n' but perhaps the file's last); empty at
    // the end of the file. A line longer than a block is read whole.
    void nextBlock(std::string& text);

    bool atEnd() const { return at_end_ && carry_.empty(); }
    bool failed() const { return failed_; }
    // Bytes of the file handed out so far.
    std::uint64_t bytesHandedOut() const { return handed_out_; }

  private:
    // Reads one more block behind the carried text; false when nothing more was read.
    bool readMore();
    // Looks for the file's first line end in the carried text from `from` on.
    void settleLineEnds(std::size_t from);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    std::size_t block_bytes_;
    std::string carry_;
    std::uint64_t handed_out_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
    bool line_ends_known_ = false;
    bool cr_line_ends_ = false;
  };

  // The lines of `text` as views, each without its '\n' and one trailing '\r', with their line
  // numbers counted on from `line_number` (the number of the line before the first); lines of
  // blanks only are left out. Returns the number of the text's last line.
  std::size_t splitTextLines(std::string_view text, std::size_t line_number, std::vector<std::string_view>& lines,
                             std::vector<std::size_t>& line_numbers);
} // namespace Zelvor
