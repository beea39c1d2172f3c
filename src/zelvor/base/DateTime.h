// A calendar date and time of day (civil time, no time zone attached), or null.
#pragma once

#include <string>

namespace Zelvor
{
  class DateTime
  {
  public:
    // A null date and time.
    DateTime() = default;
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);

    // The current local time and the current UTC time, to the millisecond.
    static DateTime now();
    static DateTime nowUTC();

    // Parses "yyyy-MM-dd hh:mm:ss", "yyyy-MM-ddThh:mm:ss" (optionally with fractional seconds
    // and a zone "Z" or "+hh:mm", which is ignored) or a date alone "yyyy-MM-dd".
    // Throws Exception::ParseError for anything else or an impossible date or time.
    static DateTime fromString(const std::string& text);
    void set(const std::string& text) { *this = fromString(text); }

    // Date ("yyyy-MM-dd") and time ("hh:mm:ss[.zzz]") parts. A setter keeps the other part;
    // on a null object the missing part is 00:00:00 or 1970-01-01. Invalid values throw
    // Exception::ParseError.
    void setDate(const std::string& date);
    void setTime(const std::string& time);
    void setDate(int year, int month, int day);
    void setTime(int hour, int minute, int second, int millisecond = 0);
    std::string getDate() const;
    std::string getTime() const;
    void get(int& year, int& month, int& day, int& hour, int& minute, int& second) const;

    // "yyyy-MM-dd hh:mm:ss"; empty for a null object.
    std::string toString() const;
    // Formats with the tokens yyyy, MM, dd, hh (24 h), mm, ss and zzz (milliseconds); every
    // other character is copied. "yyyy-MM-ddThh:mm:ssZ" gives "2024-01-31T09:05:00Z".
    std::string toString(const std::string& format) const;

    bool isNull() const { return null_; }
    // Not null, and every field in its range (the day fitting month and leap year).
    bool isValid() const;
    void clear() { *this = DateTime(); }

    int year() const { return year_; }
    int month() const { return month_; }
    int day() const { return day_; }
    int hour() const { return hour_; }
    int minute() const { return minute_; }
    int second() const { return second_; }
    int millisecond() const { return millisecond_; }

    bool operator==(const DateTime& other) const;
    bool operator!=(const DateTime& other) const { return !(*this == other); }
    // Null sorts first.
    bool operator<(const DateTime& other) const;

  private:
    bool null_ = true;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0, millisecond_ = 0;
  };
} // namespace Zelvor
