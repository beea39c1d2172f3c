// A console writer that breaks long texts at the console width and indents
// continuation lines by the current indentation.
#pragma once

#include <zelvor/base/Colorizer.h>

#include <ostream>
#include <sstream>
#include <string>

namespace Zelvor
{
  class IndentedStream
  {
  public:
    IndentedStream(std::ostream& stream, unsigned indentation, unsigned max_lines);
    ~IndentedStream();

    struct Indent
    {
      unsigned columns;
    };
    // Makes `n` the indentation of following continuation lines.
    static Indent indent(unsigned n) { return Indent{n}; }

    template <typename T>
    IndentedStream& operator<<(const T& value)
    {
      std::ostringstream text;
      text << value;
      write_(text.str());
      return *this;
    }
    IndentedStream& operator<<(const std::string& text);
    IndentedStream& operator<<(const char* text);
    IndentedStream& operator<<(char c);
    IndentedStream& operator<<(Colorizer& colorizer);
    IndentedStream& operator<<(const Indent& manipulator);
    // std::endl: a line end that also flushes.
    IndentedStream& operator<<(std::ostream& (*manipulator)(std::ostream&));

  private:
    void write_(const std::string& text);

    std::ostream& stream_;
    unsigned indentation_;
    unsigned max_lines_;
    int current_column_ = 0;
    bool colored_;
  };
} // namespace Zelvor
