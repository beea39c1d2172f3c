// Breaking long texts into console lines.
#pragma once

#include <string>
#include <vector>

namespace Zelvor::ConsoleUtils
{
  // The console width: the terminal's columns, or a fixed width when standard error is not a
  // terminal (so that text written to pipes and files is stable).
  int getConsoleWidth();

  // Breaks `text` into lines of the console width. The first line starts at `current_column`;
  // further lines begin with `indentation` blanks. At most `max_lines` lines: the rest is cut
  // and the last line ends in "...". Line feeds in the text start new lines.
  std::vector<std::string> breakStringList(const std::string& text, int indentation, int max_lines,
                                           int current_column = 0);

  // The same lines joined by line feeds; the first line is shortened by `first_line_prefill`.
  std::string breakString(const std::string& text, int indentation, int max_lines, int first_line_prefill = 0);
} // namespace Zelvor::ConsoleUtils
