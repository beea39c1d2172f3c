/*
 * Feeds each written piece through ConsoleUtils::breakStringList with the indentation, line limit
 * and current column, writes the resulting lines joined by newlines, and keeps current_column_
 * where the last piece ended. Colour codes bypass that count, and any manipulator ends the line.
 */
#include <zelvor/base/ConsoleUtils.h>
#include <zelvor/base/IndentedStream.h>

namespace Zelvor
{
  IndentedStream::IndentedStream(std::ostream& stream, unsigned indentation, unsigned max_lines) :
    stream_(stream), indentation_(indentation), max_lines_(max_lines), colored_(consoleSupportsColor())
  {
  }

  IndentedStream::~IndentedStream()
  {
    stream_.flush();
  }

  void IndentedStream::write_(const std::string& text)
  {
    const auto lines = ConsoleUtils::breakStringList(text, static_cast<int>(indentation_),
                                                     static_cast<int>(max_lines_), current_column_);
    if (lines.empty()) return;
    stream_ << lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
      stream_ << '\n' << lines[i];
    }
    // One line continues the current line, so column 10 plus "abc" gives 13; after a break only
    // the last line's length counts.
    if (lines.size() == 1) current_column_ += static_cast<int>(lines.front().size());
    else current_column_ = static_cast<int>(lines.back().size());
  }

  IndentedStream& IndentedStream::operator<<(const std::string& text)
  {
    write_(text);
    return *this;
  }

  IndentedStream& IndentedStream::operator<<(const char* text)
  {
    write_(text);
    return *this;
  }

  IndentedStream& IndentedStream::operator<<(char c)
  {
    write_(std::string(1, c));
    return *this;
  }

  // Codes go straight to stream_, not through write_, so they never move current_column_; without
  // colour support only the text is written.
  IndentedStream& IndentedStream::operator<<(Colorizer& colorizer)
  {
    switch (colorizer.pending())
    {
      case Colorizer::Pending::TEXT:
        if (colored_) stream_ << colorizer.startCode();
        write_(colorizer.text());
        if (colored_) stream_ << Colorizer::resetCode();
        break;
      case Colorizer::Pending::ON:
        if (colored_) stream_ << colorizer.startCode();
        break;
      case Colorizer::Pending::OFF:
        if (colored_) stream_ << Colorizer::resetCode();
        break;
    }
    return *this;
  }

  IndentedStream& IndentedStream::operator<<(const Indent& manipulator)
  {
    indentation_ = manipulator.columns;
    return *this;
  }

  IndentedStream& IndentedStream::operator<<(std::ostream& (*manipulator)(std::ostream&))
  {
    stream_ << manipulator;
    // Any manipulator, not only std::endl, is taken as a line end.
    current_column_ = 0;
    return *this;
  }
} // namespace Zelvor
