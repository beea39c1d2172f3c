// Measures wall-clock and processor time (user and system) of the process over one or more
// start/stop intervals.
#pragma once

#include <string>

namespace Zelvor
{
  class StopWatch
  {
  public:
    // Starts (or continues) timing; no effect while running.
    void start();
    // Adds the running interval to the totals; no effect while stopped.
    void stop();
    // Clears the totals; a running watch keeps running from zero.
    void reset();
    // reset() and start().
    void restart();
    bool isRunning() const { return running_; }

    // Totals in seconds, including the running interval.
    double getClockTime() const;  // wall clock
    double getCPUTime() const;    // user + system
    double getUserTime() const;
    double getSystemTime() const;

    // "1.23 s (wall), 1.10 s (CPU), 0.05 s (system), 1.05 s (user)"; each time via toString(double).
    std::string toString() const;

    // A duration for people: "0.42 s" and "59.99 s" with two decimals below a minute,
    // "4:02 m" (minutes:seconds) below an hour, "2:03:04 h" from an hour on.
    static std::string toString(double seconds);

  private:
    struct Sample
    {
      double wall = 0;
      double user = 0;
      double system = 0;
    };
    static Sample now_();
    Sample running_since_{};
    Sample accumulated_{};
    bool running_ = false;
  };
} // namespace Zelvor
