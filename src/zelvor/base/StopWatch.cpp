/*
 * Times intervals by sampling the steady clock for wall time and getrusage for the process's user
 * and system CPU time. start stores a sample, stop adds the difference to the totals, and the
 * getters add the still-running interval on the fly, so a reading needs no stop.
 */
#include <zelvor/base/StopWatch.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace Zelvor
{
  StopWatch::Sample StopWatch::now_()
  {
    Sample sample;
    sample.wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    rusage usage{};
    // If getrusage fails, user and system stay 0 for this sample.
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
    {
      sample.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6;
      sample.system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    }
    return sample;
  }

  void StopWatch::start()
  {
    if (running_) return;
    running_since_ = now_();
    running_ = true;
  }

  void StopWatch::stop()
  {
    if (!running_) return;
    const Sample end = now_();
    accumulated_.wall += end.wall - running_since_.wall;
    accumulated_.user += end.user - running_since_.user;
    accumulated_.system += end.system - running_since_.system;
    running_ = false;
  }

  void StopWatch::reset()
  {
    accumulated_ = Sample{};
    // A running watch restarts its interval now, so time before the reset is not counted.
    if (running_) running_since_ = now_();
  }

  void StopWatch::restart()
  {
    reset();
    start();
  }

  double StopWatch::getClockTime() const
  {
    return accumulated_.wall + (running_ ? now_().wall - running_since_.wall : 0.0);
  }

  double StopWatch::getUserTime() const
  {
    return accumulated_.user + (running_ ? now_().user - running_since_.user : 0.0);
  }

  double StopWatch::getSystemTime() const
  {
    return accumulated_.system + (running_ ? now_().system - running_since_.system : 0.0);
  }

  double StopWatch::getCPUTime() const { return getUserTime() + getSystemTime(); }

  std::string StopWatch::toString(double seconds)
  {
    // Negative and NaN durations both print as zero; the !(>=) form catches NaN.
    if (!(seconds >= 0)) seconds = 0;
    char text[64];
    if (seconds < 60)
    {
      std::snprintf(text, sizeof text, "%.2f s", seconds);
    }
    else
    {
      // Rounded to whole seconds: 7384.4 gives 7384, shown as 2:03:04 h, and 242 shows as 4:02 m.
      const long long whole = static_cast<long long>(std::llround(seconds));
      if (whole < 3600) std::snprintf(text, sizeof text, "%lld:%02lld m", whole / 60, whole % 60);
      else std::snprintf(text, sizeof text, "%lld:%02lld:%02lld h", whole / 3600, (whole / 60) % 60, whole % 60);
    }
    return text;
  }

  std::string StopWatch::toString() const
  {
    // Each total samples the clock in its own call.
    const Sample current{getClockTime(), getUserTime(), getSystemTime()};
    return toString(current.wall) + " (wall), " + toString(current.user + current.system) + " (CPU), " +
           toString(current.system) + " (system), " + toString(current.user) + " (user)";
  }
} // namespace Zelvor
