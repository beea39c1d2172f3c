/*
 * Wraps text to the console width for messages. getConsoleWidth() measures the terminal once and
 * caches it; breakStringList() fills lines word by word against that width, splits words longer
 * than a line and cuts at max_lines; breakString() joins those lines with line feeds.
 */
#include <zelvor/base/ConsoleUtils.h>

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Zelvor::ConsoleUtils
{
  namespace
  {
    constexpr int fixed_width = 100;
  }

  int getConsoleWidth()
  {
    // Computed once; a failed query or a terminal of 10 columns or fewer falls back to the fixed
    // width of 100.
    static const int width = [] {
      if (isatty(STDERR_FILENO))
      {
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
        {
          return static_cast<int>(size.ws_col);
        }
      }
      return fixed_width;
    }();
    return width;
  }

  std::vector<std::string> breakStringList(const std::string& text, int indentation, int max_lines,
                                           int current_column)
  {
    std::vector<std::string> lines;
    if (text.empty())
    {
      return lines;
    }
    const int width = getConsoleWidth();
    const std::string indent(static_cast<std::size_t>(std::max(0, indentation)), ' ');
    // Leave a minimum of room so that a deep indentation still makes progress.
    const std::size_t continuation_room = static_cast<std::size_t>(std::max(10, width - indentation));

    std::string line;
    // The first line only gets what is left after current_column, e.g. width 100 at column 30
    // leaves 70; later lines get continuation_room.
    std::size_t room = static_cast<std::size_t>(std::max(0, width - current_column));
    bool first_line = true;
    auto start_new_line = [&]() {
      lines.push_back(first_line ? line : indent + line);
      line.clear();
      first_line = false;
      room = continuation_room;
    };

    std::size_t pos = 0;
    while (pos < text.size())
    {
      if (text[pos] == '\n')
      {
        start_new_line();
        ++pos;
        continue;
      }
      // The next word with the blanks before it.
      std::size_t word_begin = pos;
      while (word_begin < text.size() && text[word_begin] == ' ') ++word_begin;
      std::size_t word_end = word_begin;
      while (word_end < text.size() && text[word_end] != ' ' && text[word_end] != '\n') ++word_end;
      const std::string blanks = text.substr(pos, word_begin - pos);
      std::string word = text.substr(word_begin, word_end - word_begin);
      pos = word_end;

      if (line.size() + blanks.size() + word.size() <= room)
      {
        line += blanks + word;
        continue;
      }
      // Does not fit: wrap before the word (dropping the blanks), splitting words longer than a line.
      if (!line.empty() || (first_line && current_column > indentation))
      {
        start_new_line();
      }
      // A word longer than a line is cut into pieces of exactly room characters, each on its own
      // line; e.g. 25 characters with room 10 give 10, 10, then 5 kept as the current line.
      while (word.size() > room)
      {
        line = word.substr(0, room);
        word.erase(0, room);
        start_new_line();
      }
      line = word;
    }
    // A trailing line feed yields a final empty (indented) line, and non-empty text always gives
    // at least one line.
    if (!line.empty() || text.back() == '\n' || lines.empty())
    {
      lines.push_back(first_line ? line : indent + line);
    }
    if (max_lines > 0 && static_cast<int>(lines.size()) > max_lines)
    {
      // Zero or a negative max_lines means no limit; otherwise the excess is dropped and the last
      // kept line gets " ...".
      lines.resize(static_cast<std::size_t>(max_lines));
      lines.back() += " ...";
    }
    return lines;
  }

  std::string breakString(const std::string& text, int indentation, int max_lines, int first_line_prefill)
  {
    const auto lines = breakStringList(text, indentation, max_lines, first_line_prefill);
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
      if (i > 0) result += '\n';
      result += lines[i];
    }
    return result;
  }
} // namespace Zelvor::ConsoleUtils
