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
    // Leave a minimum of room so that a deep indentation still makes progress.
    const int room_after_indent = std::max(10, width - indentation);
    const std::string indent(static_cast<std::size_t>(std::max(0, indentation)), ' ');

    std::size_t pos = 0;
    int room = std::max(1, width - current_column);
    bool first = true;
    while (pos <= text.size())
    {
      std::size_t line_end = text.find('\n', pos);
      if (line_end == std::string::npos) line_end = text.size();
      std::size_t length = line_end - pos;
      if (static_cast<int>(length) > room)
      {
        // Break at the last blank that fits, else hard at the room.
        const std::size_t limit = pos + static_cast<std::size_t>(room);
        const std::size_t blank = text.rfind(' ', limit);
        length = (blank != std::string::npos && blank > pos) ? blank - pos : static_cast<std::size_t>(room);
        line_end = pos + length;
      }
      lines.push_back((first ? std::string() : indent) + text.substr(pos, length));
      first = false;
      room = room_after_indent;
      pos = line_end;
      if (pos >= text.size()) break;
      if (text[pos] == '\n' || text[pos] == ' ') ++pos;
      if (pos >= text.size() && text.back() == '\n')
      {
        lines.push_back(indent);
        break;
      }
    }
    if (max_lines > 0 && static_cast<int>(lines.size()) > max_lines)
    {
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
