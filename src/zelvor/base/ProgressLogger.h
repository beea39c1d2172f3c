// Progress of long steps, shown as whole lines on the information stream: a start line,
// a percentage line at most every two seconds (and only when the whole percent changed),
// and an end line with the elapsed time. NO_PROGRESS shows nothing.
//
// setProgress()/nextProgress() are cheap enough for every iteration of a tight loop: between
// two whole percents they only compare a counter. They may be called from several threads;
// start and end belong to one thread. Nested loggers are indented by their depth.
#pragma once

#include <zelvor/base/StopWatch.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Zelvor
{
  class ProgressLogger
  {
  public:
    // The numbers cross between programs; 1 is reserved.
    enum LogType
    {
      COMMAND_LINE = 0,
      NO_PROGRESS = 2
    };

    ProgressLogger() = default;
    virtual ~ProgressLogger();
    // Copies take over the mode only; a copy has no running progress.
    ProgressLogger(const ProgressLogger& other);
    ProgressLogger& operator=(const ProgressLogger& other);

    void setLogType(LogType type) const;
    LogType getLogType() const { return type_; }

    // Begins a task counting from `begin` to `end` (equal values: no percentages).
    void startProgress(std::int64_t begin, std::int64_t end, const std::string& label) const;
    void setProgress(std::int64_t value) const;
    // One step further than the last value.
    void nextProgress() const;
    // Ends the task with its elapsed time; with `bytes_processed` also the throughput.
    void endProgress(std::uint64_t bytes_processed = 0) const;

  private:
    void maybeReport_(std::int64_t value) const;
    std::int64_t valueOfPercent_(std::int64_t percent) const;

    mutable LogType type_ = NO_PROGRESS;
    mutable std::string label_;
    mutable std::int64_t begin_ = 0;
    mutable std::int64_t end_ = 0;
    mutable std::atomic<std::int64_t> current_{0};
    mutable std::atomic<std::int64_t> next_check_{0};
    mutable std::int64_t last_percent_ = -1;
    mutable double last_report_time_ = 0;
    mutable bool running_ = false;
    mutable int depth_ = 0;
    mutable StopWatch watch_;
    mutable std::mutex report_mutex_;
  };
} // namespace Zelvor
