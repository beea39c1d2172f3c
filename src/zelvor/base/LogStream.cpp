/*
 * Gives each thread one LogStream per channel, whose LogStreamBuf collects text and on each flush
 * passes only complete lines to writeLine. writeLine writes them under the registry's single mutex
 * to the console and to every sink of the channel, and sink lists and console switches change
 * under that same mutex.
 */
#include <zelvor/base/LogStream.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Zelvor
{
  namespace Logger
  {
    namespace
    {
      // Sink pointers are not owned and must stay valid until removeSink; a sink added twice gets
      // each line twice.
      struct ChannelState
      {
        bool console = true;
        std::vector<std::ostream*> sinks;
      };

      struct Registry
      {
        std::mutex mutex;
        // Indexed by the Channel value; Debug starts with the console off.
        std::array<ChannelState, 5> channels;
        Registry() { channels[static_cast<int>(Channel::Debug)].console = false; }
      };

      Registry& registry()
      {
        static Registry* instance = new Registry(); // never destroyed: usable during static destruction
        return *instance;
      }

      void writeLine(Channel channel, const std::string& text)
      {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        const ChannelState& state = reg.channels[static_cast<int>(channel)];
        if (state.console)
        {
          FILE* out = channel == Channel::Info ? stdout : stderr;
          std::fwrite(text.data(), 1, text.size(), out);
          std::fflush(out);
        }
        for (std::ostream* sink : state.sinks)
        {
          sink->write(text.data(), static_cast<std::streamsize>(text.size()));
          sink->flush();
        }
      }
    } // namespace

    LogStreamBuf::~LogStreamBuf()
    {
      emitCompleteLines_(true);
    }

    // Returning 0 reports success, so flushing the stream never sets badbit.
    int LogStreamBuf::sync()
    {
      emitCompleteLines_(false);
      return 0;
    }

    void LogStreamBuf::emitCompleteLines_(bool flush_rest)
    {
      // Text up to the last newline is emitted and a partial line stays buffered; only flush_rest
      // emits it, with a newline added: "a\nb" gives "a\n" on a flush and "b\n" at destruction.
      std::string pending = str();
      const auto last_newline = pending.rfind('\n');
      std::string complete;
      if (last_newline != std::string::npos)
      {
        complete = pending.substr(0, last_newline + 1);
        pending.erase(0, last_newline + 1);
      }
      if (flush_rest && !pending.empty())
      {
        complete += pending + "\n";
        pending.clear();
      }
      if (!complete.empty())
      {
        writeLine(channel_, complete);
      }
      str(pending);
      // str() leaves the write position at the start; seeking past the kept tail makes later
      // output append to it rather than overwrite it.
      seekpos(static_cast<std::streamoff>(pending.size()), std::ios_base::out);
    }

    // buf_ is constructed after the std::ostream base, so the base starts without a buffer and
    // rdbuf attaches buf_ once it exists.
    LogStream::LogStream(Channel channel) : std::ostream(nullptr), channel_(channel), buf_(channel)
    {
      rdbuf(&buf_);
    }

    LogStream::~LogStream()
    {
      // Emits the complete lines; an unfinished tail follows, newline-terminated, when buf_ is
      // destroyed.
      buf_.pubsync();
    }

    void addSink(Channel channel, std::ostream* sink)
    {
      auto& reg = registry();
      std::lock_guard lock(reg.mutex);
      reg.channels[static_cast<int>(channel)].sinks.push_back(sink);
    }

    void removeSink(Channel channel, std::ostream* sink)
    {
      auto& reg = registry();
      std::lock_guard lock(reg.mutex);
      auto& sinks = reg.channels[static_cast<int>(channel)].sinks;
      // Drops every occurrence of the pointer; an unknown one changes nothing.
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }

    void setConsoleOutput(Channel channel, bool enabled)
    {
      auto& reg = registry();
      std::lock_guard lock(reg.mutex);
      reg.channels[static_cast<int>(channel)].console = enabled;
    }
  } // namespace Logger

  // std::endl flushes (sync), so every "<< std::endl" ends one complete line.
  Logger::LogStream& getThreadLocalLogDebug()
  {
    thread_local Logger::LogStream stream(Logger::Channel::Debug);
    return stream;
  }

  Logger::LogStream& getThreadLocalLogInfo()
  {
    thread_local Logger::LogStream stream(Logger::Channel::Info);
    return stream;
  }

  Logger::LogStream& getThreadLocalLogWarn()
  {
    thread_local Logger::LogStream stream(Logger::Channel::Warn);
    return stream;
  }

  Logger::LogStream& getThreadLocalLogError()
  {
    thread_local Logger::LogStream stream(Logger::Channel::Error);
    return stream;
  }

  Logger::LogStream& getThreadLocalLogFatal()
  {
    thread_local Logger::LogStream stream(Logger::Channel::Fatal);
    return stream;
  }

  Logger::LogStream& getGlobalLogWarn()
  {
    return getThreadLocalLogWarn();
  }

  void setConsoleDebugLogging(bool enabled)
  {
    Logger::setConsoleOutput(Logger::Channel::Debug, enabled);
  }
} // namespace Zelvor
