// Coloured console text. Colours are written only when the target is a terminal.
#pragma once

#include <ostream>
#include <string>

namespace Zelvor
{
  class Colorizer
  {
  public:
    explicit Colorizer(int ansi_code) : code_(ansi_code) {}

    // The next insertion writes `text` in this colour.
    Colorizer& operator()(const std::string& text);
    // The next insertion switches the colour on for what follows.
    Colorizer& operator()();
    // The next insertion switches the colour off.
    Colorizer& undo();

    std::string startCode() const;
    static std::string resetCode();

    enum class Pending
    {
      TEXT,
      ON,
      OFF
    };
    Pending pending() const { return pending_; }
    const std::string& text() const { return text_; }

  private:
    int code_;
    Pending pending_ = Pending::ON;
    std::string text_;
  };

  // Whether colour codes are written to standard error (a terminal, and NO_COLOR unset).
  bool consoleSupportsColor();

  extern Colorizer invert;
  extern Colorizer bright;
  extern Colorizer underline;
  extern Colorizer red;
  extern Colorizer green;
  extern Colorizer yellow;
  extern Colorizer blue;
  extern Colorizer magenta;
  extern Colorizer cyan;
} // namespace Zelvor
