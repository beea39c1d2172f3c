#include <zelvor/format/transitiontsv/TextBlockReader.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <cstring>

namespace Zelvor
{
  TextBlockReader::TextBlockReader(const std::string& filename, std::size_t block_bytes) :
    file_(std::fopen(filename.c_str(), "rb"), &std::fclose), block_bytes_(std::max<std::size_t>(1, block_bytes))
  {
    if (!file_) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
  }

  bool TextBlockReader::readMore()
  {
    if (at_end_) return false;
    const std::size_t before = carry_.size();
    carry_.resize(before + block_bytes_);
    const std::size_t got = std::fread(carry_.data() + before, 1, block_bytes_, file_.get());
    carry_.resize(before + got);
    if (got < block_bytes_)
    {
      at_end_ = true;
      failed_ = std::ferror(file_.get()) != 0;
    }
    // Until the first line end is known, nothing was handed out: the whole carried text is new.
    const std::size_t unseen = line_ends_known_ ? before : 0;
    if (!line_ends_known_) settleLineEnds(before);
    if (cr_line_ends_) std::replace(carry_.begin() + static_cast<std::ptrdiff_t>(unseen), carry_.end(), '\r', '\n');
    return got > 0;
  }

  void TextBlockReader::settleLineEnds(std::size_t from)
  {
    // A '\r' that ended the text read so far was left undecided: it is looked at again.
    if (from > 0 && carry_[from - 1] == '\r') --from;
    for (std::size_t i = from; i < carry_.size(); ++i)
    {
      if (carry_[i] == '\n')
      {
        line_ends_known_ = true;
        return;
      }
      if (carry_[i] != '\r') continue;
      if (i + 1 == carry_.size() && !at_end_) return; // decided by the next block
      line_ends_known_ = true;
      cr_line_ends_ = i + 1 == carry_.size() || carry_[i + 1] != '\n';
      return;
    }
  }

  bool TextBlockReader::nextLine(std::string& line)
  {
    std::size_t searched = 0;
    std::size_t end = carry_.find('\n');
    while (end == std::string::npos)
    {
      // The last byte is looked at again: a '\r' that ended it may turn into a line end.
      searched = carry_.empty() ? 0 : carry_.size() - 1;
      if (!readMore()) break;
      end = carry_.find('\n', searched);
    }
    if (end == std::string::npos)
    {
      if (carry_.empty()) return false;
      end = carry_.size();
    }
    line.assign(carry_, 0, end);
    const std::size_t taken = std::min(carry_.size(), end + 1);
    carry_.erase(0, taken);
    handed_out_ += taken;
    return true;
  }

  void TextBlockReader::nextBlock(std::string& text)
  {
    if (carry_.empty()) readMore();
    // Up to the last line end; a block without one grows until a line ends or the file does.
    std::size_t searched = 0;
    std::size_t taken = 0;
    while (true)
    {
      for (std::size_t i = carry_.size(); i > searched; --i)
      {
        if (carry_[i - 1] != '\n') continue;
        taken = i;
        break;
      }
      if (taken > 0) break;
      // The last byte is looked at again: a '\r' that ended it may turn into a line end.
      searched = carry_.empty() ? 0 : carry_.size() - 1;
      if (!readMore())
      {
        taken = carry_.size();
        break;
      }
    }
    // The block changes places with `text`, whose storage takes the rest.
    text.assign(carry_, taken, std::string::npos);
    carry_.resize(taken);
    carry_.swap(text);
    handed_out_ += taken;
  }

  std::size_t splitTextLines(std::string_view text, std::size_t line_number, std::vector<std::string_view>& lines,
                             std::vector<std::size_t>& line_numbers)
  {
    lines.clear();
    line_numbers.clear();
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end)
    {
      const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      const char* line_end = found ? static_cast<const char*>(found) : end;
      std::string_view line(at, static_cast<std::size_t>(line_end - at));
      at = line_end + 1;
      ++line_number;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (StringUtils::trimView(line).empty()) continue;
      lines.push_back(line);
      line_numbers.push_back(line_number);
    }
    return line_number;
  }
} // namespace Zelvor
