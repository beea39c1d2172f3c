/*
 * Parses, formats, checks and compares civil date-times held in DateTime, which is either null or
 * a set of fields from year to millisecond. Parsing uses small cursor helpers that advance a
 * shared position only on success. fromString, setDate and setTime chain these helpers and then
 * require the cursor to have reached the end of the text. Range checks live in validDate and
 * validTime, and every parse or setter failure goes through parseFailure, which throws a
 * ParseError. now() and nowUTC() read the system clock and split it into calendar fields with the
 * POSIX time functions.
 */
#include <zelvor/base/DateTime.h>

#include <zelvor/base/Exception.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <tuple>

namespace Zelvor
{
  namespace
  {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

    int daysInMonth(int year, int month)
    {
      static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // Returning 0 for a month out of range makes validDate reject every day, since the day must
      // be at least 1.
      if (month < 1 || month > 12) return 0;
      return month == 2 && isLeap(year) ? 29 : days[month - 1];
    }

    bool validDate(int year, int month, int day)
    {
      // The year range matches the four digits that parseDate reads.
      return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
    }

    bool validTime(int hour, int minute, int second, int millisecond)
    {
      return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
             millisecond >= 0 && millisecond <= 999;
    }

    [[noreturn]] void parseFailure(const std::string& text, const char* expected)
    {
      // The rejected text is passed as the expression, so the message reads "<text>: not a valid
      // <expected>".
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, text,
                                  std::string("not a valid ") + expected);
    }

    // Reads exactly `digits` decimal digits at `pos`.
    bool readNumber(const std::string& text, std::size_t& pos, int digits, int& value)
    {
      // On failure pos stays where it was, though value may already hold a partial number.
      if (pos + digits > text.size()) return false;
      value = 0;
      for (int i = 0; i < digits; ++i)
      {
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
      }
      pos += digits;
      return true;
    }

    bool expect(const std::string& text, std::size_t& pos, char c)
    {
      if (pos >= text.size() || text[pos] != c) return false;
      ++pos;
      return true;
    }

    bool parseDate(const std::string& text, std::size_t& pos, int& y, int& mo, int& d)
    {
      // The chain stops at the first failed step; validDate runs last, so "2023-02-29" is read as
      // numbers and then rejected.
      return readNumber(text, pos, 4, y) && expect(text, pos, '-') && readNumber(text, pos, 2, mo) &&
             expect(text, pos, '-') && readNumber(text, pos, 2, d) && validDate(y, mo, d);
    }

    // hh:mm:ss with optional fractional seconds (milliseconds kept).
    bool parseTime(const std::string& text, std::size_t& pos, int& h, int& mi, int& s, int& ms)
    {
      if (!(readNumber(text, pos, 2, h) && expect(text, pos, ':') && readNumber(text, pos, 2, mi) &&
            expect(text, pos, ':') && readNumber(text, pos, 2, s)))
      {
        return false;
      }
      ms = 0;
      // Any number of fraction digits is consumed, but only the first three count and the rest are
      // truncated: ".5" gives 500 and ".1234" gives 123.
      if (pos < text.size() && text[pos] == '.')
      {
        ++pos;
        int digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
        {
          if (digits < 3) ms = ms * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        // A dot with no digit after it is an error.
        if (digits == 0) return false;
        for (int i = digits; i < 3; ++i) ms *= 10;
      }
      return validTime(h, mi, s, ms);
    }

    DateTime fromTimeT(std::time_t seconds, int millisecond, bool utc)
    {
      std::tm parts{};
      // gmtime_r and localtime_r are the reentrant POSIX forms, so concurrent calls do not share a
      // result buffer.
      if (utc) ::gmtime_r(&seconds, &parts);
      else ::localtime_r(&seconds, &parts);
      // tm_sec can be 60 for a leap second; it is clamped to 59 so the result still passes
      // validTime.
      return DateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                      parts.tm_sec > 59 ? 59 : parts.tm_sec, millisecond);
    }

    DateTime current(bool utc)
    {
      const auto now = std::chrono::system_clock::now();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      // The milliseconds since the epoch are split into whole seconds and a remainder:
      // 1700000000123 gives 1700000000 and 123.
      return fromTimeT(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000), utc);
    }
  } // namespace

  DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) :
    null_(false), year_(year), month_(month), day_(day), hour_(hour), minute_(minute), second_(second),
    millisecond_(millisecond)
  {
  }

  DateTime DateTime::now() { return current(false); }

  DateTime DateTime::nowUTC() { return current(true); }

  DateTime DateTime::fromString(const std::string& text)
  {
    std::size_t pos = 0;
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    // A date alone is accepted; h, mi, s and ms then stay 0.
    if (!parseDate(text, pos, y, mo, d)) parseFailure(text, "date and time");
    if (pos < text.size())
    {
      // Exactly one space or 'T' separates date and time; a separator with nothing after it fails
      // in parseTime.
      if (text[pos] != ' ' && text[pos] != 'T') parseFailure(text, "date and time");
      ++pos;
      if (!parseTime(text, pos, h, mi, s, ms)) parseFailure(text, "date and time");
      // Zone designator: accepted and ignored.
      if (pos < text.size() && text[pos] == 'Z') ++pos;
      else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
      {
        // The zone digits are read only to check the syntax and are then discarded, so
        // "10:00:00+02:00" and "10:00:00Z" give the same fields.
        int zone_hours, zone_minutes;
        ++pos;
        const bool hours_read = readNumber(text, pos, 2, zone_hours);
        // hours_read is tested only after an optional colon is skipped; "+02" without minutes is
        // an error.
        if (pos < text.size() && text[pos] == ':') ++pos; // "+hh:mm" and "+hhmm"
        if (!hours_read || !readNumber(text, pos, 2, zone_minutes)) parseFailure(text, "date and time");
      }
      // Any text left after the time or the zone is an error.
      if (pos != text.size()) parseFailure(text, "date and time");
    }
    return DateTime(y, mo, d, h, mi, s, ms);
  }

  void DateTime::setDate(const std::string& date)
  {
    std::size_t pos = 0;
    int y, mo, d;
    // The whole text must be a date; "2024-01-31 " fails on its trailing space.
    if (!parseDate(date, pos, y, mo, d) || pos != date.size()) parseFailure(date, "date");
    setDate(y, mo, d);
  }

  void DateTime::setTime(const std::string& time)
  {
    std::size_t pos = 0;
    int h, mi, s, ms;
    // Fractional seconds are accepted here too, so "09:05:00.250" sets 250 ms.
    if (!parseTime(time, pos, h, mi, s, ms) || pos != time.size()) parseFailure(time, "time");
    setTime(h, mi, s, ms);
  }

  void DateTime::setDate(int year, int month, int day)
  {
    if (!validDate(year, month, day))
    {
      char text[32];
      // The rejected numbers are written unpadded, only for the message, e.g. "2023-2-30".
      std::snprintf(text, sizeof text, "%d-%d-%d", year, month, day);
      parseFailure(text, "date");
    }
    // On a null object this clears null_ and sets the time to midnight; the assignments below then
    // store the same date again.
    if (null_) *this = DateTime(year, month, day);
    year_ = year;
    month_ = month;
    day_ = day;
  }

  void DateTime::setTime(int hour, int minute, int second, int millisecond)
  {
    if (!validTime(hour, minute, second, millisecond))
    {
      char text[32];
      std::snprintf(text, sizeof text, "%d:%d:%d", hour, minute, second);
      parseFailure(text, "time");
    }
    // A null object first becomes midnight on 1970-01-01; the assignments below then replace its
    // time.
    if (null_) *this = DateTime(1970, 1, 1);
    hour_ = hour;
    minute_ = minute;
    second_ = second;
    millisecond_ = millisecond;
  }

  std::string DateTime::getDate() const { return null_ ? "" : toString("yyyy-MM-dd"); }

  std::string DateTime::getTime() const { return null_ ? "" : toString("hh:mm:ss"); }

  void DateTime::get(int& year, int& month, int& day, int& hour, int& minute, int& second) const
  {
    year = year_;
    month = month_;
    day = day_;
    hour = hour_;
    minute = minute_;
    second = second_;
  }

  std::string DateTime::toString() const { return null_ ? "" : toString("yyyy-MM-dd hh:mm:ss"); }

  std::string DateTime::toString(const std::string& format) const
  {
    if (null_) return "";
    std::string result;
    char number[16];
    for (std::size_t i = 0; i < format.size();)
    {
      // Tokens are matched case-sensitively at the current position, the longer ones first: "MM"
      // is the month and "mm" the minute, while a lone "y" or "M" is copied as a literal.
      auto token = [&](const char* name) { return format.compare(i, std::char_traits<char>::length(name), name) == 0; };
      if (token("yyyy"))
      {
        std::snprintf(number, sizeof number, "%04d", year_);
        i += 4;
      }
      else if (token("zzz"))
      {
        std::snprintf(number, sizeof number, "%03d", millisecond_);
        i += 3;
      }
      else if (token("MM") || token("dd") || token("hh") || token("mm") || token("ss"))
      {
        const char c = format[i];
        // The token test above ensures that the first letter is one of M, d, h, m or s, so the
        // last branch is the second.
        const int value = c == 'M' ? month_ : c == 'd' ? day_ : c == 'h' ? hour_ : c == 'm' ? minute_ : second_;
        std::snprintf(number, sizeof number, "%02d", value);
        i += 2;
      }
      else
      {
        // Literal characters bypass the number buffer, hence the continue.
        result += format[i++];
        continue;
      }
      result += number;
    }
    return result;
  }

  bool DateTime::isValid() const
  {
    // The constructor stores its fields unchecked, so DateTime(2023, 2, 30) is not null but fails
    // here.
    return !null_ && validDate(year_, month_, day_) && validTime(hour_, minute_, second_, millisecond_);
  }

  bool DateTime::operator==(const DateTime& other) const
  {
    // Two null objects are equal whatever their fields; a null and a non-null object never are.
    if (null_ || other.null_) return null_ == other.null_;
    return std::tie(year_, month_, day_, hour_, minute_, second_, millisecond_) ==
           std::tie(other.year_, other.month_, other.day_, other.hour_, other.minute_, other.second_,
                    other.millisecond_);
  }

  bool DateTime::operator<(const DateTime& other) const
  {
    // A null object is less than any non-null one; two nulls are not less than each other, which
    // agrees with ==.
    if (null_ || other.null_) return null_ && !other.null_;
    // The fields are compared in turn from year to millisecond, which is chronological order for
    // valid values.
    return std::tie(year_, month_, day_, hour_, minute_, second_, millisecond_) <
           std::tie(other.year_, other.month_, other.day_, other.hour_, other.minute_, other.second_,
                    other.millisecond_);
  }
} // namespace Zelvor
