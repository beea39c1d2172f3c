// mzXML (2.x and 3.x) reader: scans (nested or flat), precursors, peaks in network byte order,
// 32/64-bit, optionally zlib-compressed. Reading streams into a consumer; load() keeps the run.
#pragma once

#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/PeakFileOptions.h>

#include <string>

namespace Zelvor
{
  class MSExperiment;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  class MzXMLFile : public ProgressLogger
  {
  public:
    PeakFileOptions& getOptions() { return options_; }
    const PeakFileOptions& getOptions() const { return options_; }
    void setOptions(const PeakFileOptions& options) { options_ = options; }
    using ProgressLogger::setLogType;
    void setLogType(int log_type) const { ProgressLogger::setLogType(static_cast<LogType>(log_type)); }

    // Throws FileNotFound, ParseError (malformed XML or peak data).
    void load(const std::string& filename, MSExperiment& experiment) const;
    void transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer) const;

  private:
    PeakFileOptions options_;
  };
} // namespace Zelvor
