// Helpers of the ExtendedFastaBuilder tests: paths into the program's sources and log capture.
#pragma once

#include "source/ExtendedFastaBuilderEntries.h"
#include "source/ExtendedFastaBuilderOutput.h"
#include "source/ExtendedFastaBuilderRun.h"
#include "source/IsoformMapping.h"
#include "source/PeffWriter.h"
#include "source/UniProtXMLFile.h"

#include <zelvor/base/LogStream.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace EfbTest
{
  // Captures one log channel for the lifetime of the object.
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
    std::string str() const { return text_.str(); }

  private:
    Zelvor::Logger::Channel channel_;
    std::ostringstream text_;
  };

  inline Zelvor::UniProtFeature rangeFeature(const std::string& type, std::int32_t begin, std::int32_t end,
                                             const std::string& description = "")
  {
    Zelvor::UniProtFeature f;
    f.type = type;
    f.has_range = true;
    f.begin = begin;
    f.end = end;
    f.description = description;
    return f;
  }

  inline Zelvor::UniProtFeature positionFeature(const std::string& type, std::int32_t position,
                                                const std::string& description = "")
  {
    Zelvor::UniProtFeature f;
    f.type = type;
    f.has_position = true;
    f.position = position;
    f.description = description;
    return f;
  }
} // namespace EfbTest
