// Thread-local log streams. Each stream buffers one line and hands every complete
// line to its channel's sinks in one locked write, so parallel loops never
// interleave inside a line. The streams add no prefix.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace Zelvor
{
  namespace Logger
  {
    enum class Channel
    {
      Debug,
      Info,
      Warn,
      Error,
      Fatal
    };

    class LogStreamBuf : public std::stringbuf
    {
    public:
      explicit LogStreamBuf(Channel channel) : channel_(channel) {}
      ~LogStreamBuf() override;

    protected:
      int sync() override;

    private:
      void emitCompleteLines_(bool flush_rest);
      Channel channel_;
    };

    class LogStream : public std::ostream
    {
    public:
      explicit LogStream(Channel channel);
      ~LogStream() override;
      Channel channel() const { return channel_; }

    private:
      Channel channel_;
      LogStreamBuf buf_;
    };

    // Extra destinations of a channel (all threads), e.g. to capture output in tests.
    // The console (stdout for Info, stderr for the rest) stays on unless switched off.
    void addSink(Channel channel, std::ostream* sink);
    void removeSink(Channel channel, std::ostream* sink);
    void setConsoleOutput(Channel channel, bool enabled);
  } // namespace Logger

  Logger::LogStream& getThreadLocalLogDebug();
  Logger::LogStream& getThreadLocalLogInfo();
  Logger::LogStream& getThreadLocalLogWarn();
  Logger::LogStream& getThreadLocalLogError();
  Logger::LogStream& getThreadLocalLogFatal();

  // The warning stream shared by all threads; lines are still written whole.
  Logger::LogStream& getGlobalLogWarn();

  // Console output of the debug channel (off by default).
  void setConsoleDebugLogging(bool enabled);
} // namespace Zelvor

#define ZELVOR_LOG_DEBUG ::Zelvor::getThreadLocalLogDebug()
#define ZELVOR_LOG_INFO ::Zelvor::getThreadLocalLogInfo()
#define ZELVOR_LOG_WARN ::Zelvor::getThreadLocalLogWarn()
#define ZELVOR_LOG_ERROR ::Zelvor::getThreadLocalLogError()
#define ZELVOR_LOG_FATAL ::Zelvor::getThreadLocalLogFatal()
