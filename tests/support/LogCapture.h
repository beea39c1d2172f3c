// Captures what one log channel receives while the object lives, instead of the console.
#pragma once

#include <zelvor/base/LogStream.h>

#include <sstream>
#include <string>

namespace ZelvorTest
{
  class LogCapture
  {
  public:
    explicit LogCapture(Zelvor::Logger::Channel channel) : channel_(channel)
    {
      Zelvor::Logger::addSink(channel_, &text_);
      Zelvor::Logger::setConsoleOutput(channel_, false);
    }
    ~LogCapture()
    {
      Zelvor::Logger::removeSink(channel_, &text_);
      Zelvor::Logger::setConsoleOutput(channel_, true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string str() const { return text_.str(); }

  private:
    Zelvor::Logger::Channel channel_;
    std::ostringstream text_;
  };
} // namespace ZelvorTest
