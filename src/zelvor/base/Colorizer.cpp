/*
 * Records what a colour's next insertion writes and builds the ANSI escape sequences: the call
 * operators and undo() only set pending_ and text_, and startCode() wraps the code, so red (31)
 * gives ESC[31m.
 */
#include <zelvor/base/Colorizer.h>

#include <cstdlib>
#include <unistd.h>

namespace Zelvor
{
  Colorizer& Colorizer::operator()(const std::string& text)
  {
    pending_ = Pending::TEXT;
    text_ = text;
    return *this;
  }

  Colorizer& Colorizer::operator()()
  {
    pending_ = Pending::ON;
    text_.clear();
    return *this;
  }

  Colorizer& Colorizer::undo()
  {
    pending_ = Pending::OFF;
    text_.clear();
    return *this;
  }

  std::string Colorizer::startCode() const
  {
    return "\033[" + std::to_string(code_) + "m";
  }

  std::string Colorizer::resetCode()
  {
    return "\033[0m";
  }

  bool consoleSupportsColor()
  {
    // Evaluated once per process, so a later change of NO_COLOR or of standard error is not seen.
    static const bool supported = isatty(STDERR_FILENO) && std::getenv("NO_COLOR") == nullptr;
    return supported;
  }

  Colorizer invert(7);
  Colorizer bright(1);
  Colorizer underline(4);
  Colorizer red(31);
  Colorizer green(32);
  Colorizer yellow(33);
  Colorizer blue(34);
  Colorizer magenta(35);
  Colorizer cyan(36);
} // namespace Zelvor
