/*
 * Prints the progress of a counted task as lines on this thread's information log. Unless the type
 * is NO_PROGRESS, startProgress records the range and label, prints a header and takes the next
 * indentation depth of this thread. setProgress and nextProgress store the counter and call
 * maybeReport_ only once it reaches next_check_, the first value of the next whole percent.
 * maybeReport_ recomputes the percent, moves next_check_ on and prints a line when the percent
 * changed and two seconds have passed. endProgress stops the watch, gives the depth back and
 * prints the times; copies carry only the log type.
 */
#include <zelvor/base/ProgressLogger.h>

#include <zelvor/base/LogStream.h>

#include <cstdio>
#include <limits>

namespace Zelvor
{
  namespace
  {
    constexpr double report_interval_seconds = 2.0;

    // Nesting depth of running loggers of this thread, for indentation.
    thread_local int running_depth = 0;

    std::string indentation(int depth) { return std::string(static_cast<std::size_t>(2 * depth), ' '); }
  } // namespace

  // Only the mode is copied; label, range, counters and watch start fresh, and the mutex could not
  // be copied anyway.
  ProgressLogger::ProgressLogger(const ProgressLogger& other) : type_(other.type_) {}

  ProgressLogger::~ProgressLogger()
  {
    // A task left unfinished (e.g. by an exception) gives its indentation level back.
    if (running_ && running_depth > 0) --running_depth;
  }

  ProgressLogger& ProgressLogger::operator=(const ProgressLogger& other)
  {
    if (this != &other) type_ = other.type_;
    return *this;
  }

  void ProgressLogger::setLogType(LogType type) const { type_ = type; }

  std::int64_t ProgressLogger::valueOfPercent_(std::int64_t percent) const
  {
    // Smallest value whose whole percent is at least `percent`.
    const long double span = static_cast<long double>(end_ - begin_);
    // Example: begin 0, end 250 and percent 1 give 2.5, rounded up to 3; 3 is 1.2 % of the range,
    // the first value that shows 1 %.
    const long double value = begin_ + span * percent / 100.0L;
    const auto rounded = static_cast<std::int64_t>(value);
    return rounded < value ? rounded + 1 : rounded;
  }

  void ProgressLogger::startProgress(std::int64_t begin, std::int64_t end, const std::string& label) const
  {
    begin_ = begin;
    end_ = end;
    label_ = label;
    current_.store(begin, std::memory_order_relaxed);
    last_percent_ = -1;
    if (type_ == NO_PROGRESS)
    {
      // With the check at the largest value, progress calls never reach maybeReport_.
      next_check_.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed);
      running_ = false;
      return;
    }
    running_ = true;
    // Post-increment: an outermost logger gets depth 0, and one nested inside it on this thread
    // gets depth 1.
    depth_ = running_depth++;
    watch_.reset();
    watch_.start();
    last_report_time_ = watch_.getClockTime();
    // An empty or reversed range never reports.
    next_check_.store(end > begin ? valueOfPercent_(1) : std::numeric_limits<std::int64_t>::max(),
                      std::memory_order_relaxed);
    getThreadLocalLogInfo() << indentation(depth_) << "Progress of '" << label_ << "':" << std::endl;
  }

  void ProgressLogger::setProgress(std::int64_t value) const
  {
    current_.store(value, std::memory_order_relaxed);
    if (value >= next_check_.load(std::memory_order_relaxed)) maybeReport_(value);
  }

  void ProgressLogger::nextProgress() const
  {
    const std::int64_t value = current_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (value >= next_check_.load(std::memory_order_relaxed)) maybeReport_(value);
  }

  void ProgressLogger::maybeReport_(std::int64_t value) const
  {
    // With try_lock, a thread that finds another one reporting skips its report instead of
    // blocking its loop.
    std::unique_lock lock(report_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !running_ || end_ <= begin_) return;
    if (value > end_) value = end_;
    const auto percent = static_cast<std::int64_t>(static_cast<long double>(value - begin_) * 100.0L /
                                                   static_cast<long double>(end_ - begin_));
    // next_check_ moves on even when no line is printed below, so until the next whole percent the
    // only cost stays the counter comparison. Example: range 0 to 250 and value 3 give 1 %, with
    // the next check at 5.
    next_check_.store(percent >= 100 ? std::numeric_limits<std::int64_t>::max() : valueOfPercent_(percent + 1),
                      std::memory_order_relaxed);
    const double now = watch_.getClockTime();
    if (percent == last_percent_ || now - last_report_time_ < report_interval_seconds) return;
    last_percent_ = percent;
    last_report_time_ = now;
    char text[32];
    std::snprintf(text, sizeof text, "%3d %%", static_cast<int>(percent));
    getThreadLocalLogInfo() << indentation(depth_ + 1) << label_ << ": " << text << std::endl;
  }

  void ProgressLogger::endProgress(std::uint64_t bytes_processed) const
  {
    if (!running_) return;
    {
      // Taken under the lock, so a report running on another thread finishes before the end line
      // and later ones see running_ false.
      std::lock_guard lock(report_mutex_);
      running_ = false;
    }
    watch_.stop();
    if (running_depth > 0) --running_depth;
    const double wall = watch_.getClockTime();
    std::string line = indentation(depth_) + "-- done [" + label_ + "] in " + StopWatch::toString(wall) + " (wall), " +
                       StopWatch::toString(watch_.getCPUTime()) + " (CPU)";
    if (bytes_processed > 0 && wall > 0)
    {
      char rate[48];
      // MB here is 1024 × 1024 bytes: 10485760 bytes in 2 s show as 5.00 MB/s.
      std::snprintf(rate, sizeof rate, ", %.2f MB/s", static_cast<double>(bytes_processed) / (1024.0 * 1024.0) / wall);
      line += rate;
    }
    getThreadLocalLogInfo() << line << " --" << std::endl;
  }
} // namespace Zelvor
