/*
 * Converts between text and numbers and offers small text helpers. The parsers trim whitespace,
 * drop one leading '+', run std::from_chars and require it to consume the whole rest. The throwing
 * to* forms turn a failure into a ConversionError whose message marks overflow, while the try*
 * forms only report success. Numbers are printed through std::to_chars. The remaining functions
 * split, join, trim, case-fold, quote, escape and check text byte by byte, treating letters and
 * whitespace as ASCII only.
 */
#include <zelvor/base/StringUtils.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <system_error>

namespace Zelvor::StringUtils
{
  namespace
  {
    // Trimmed text with one leading '+' removed when a digit or '.' follows;
    // false when the text is empty or the sign is misplaced.
    bool prepareNumber(std::string_view& text, bool& had_plus)
    {
      // Trimming first lets surrounding spaces pass, since from_chars itself accepts neither
      // whitespace nor a '+'.
      text = trimView(text);
      had_plus = false;
      if (text.empty())
      {
        return false;
      }
      if (text.front() == '+')
      {
        text.remove_prefix(1);
        // Without this check, "+-5" would reach from_chars as "-5" and be accepted.
        if (text.empty() || text.front() == '-' || text.front() == '+')
        {
          return false;
        }
        had_plus = true;
      }
      return true;
    }

    template <typename Int>
    bool parseInteger(std::string_view text, Int& out, bool& overflow) noexcept
    {
      overflow = false;
      bool had_plus = false;
      if (!prepareNumber(text, had_plus))
      {
        return false;
      }
      Int value{};
      const char* first = text.data();
      const char* last = text.data() + text.size();
      // Base 10 with an optional '-'. On failure from_chars leaves value untouched, so out is
      // written only on success below.
      auto [ptr, ec] = std::from_chars(first, last, value, 10);
      if (ec == std::errc::result_out_of_range)
      {
        // from_chars stops at the end of the digits; the whole text must be digits.
        const char* p = first + (*first == '-' ? 1 : 0);
        // Overflow is reported only when the rest is all digits: "3000000000" for 32 bits is
        // overflow, while "3000000000x" is a plain format error.
        overflow = p != last && std::all_of(p, last, [](char c) { return c >= '0' && c <= '9'; });
        return false;
      }
      // ptr != last rejects trailing text such as "12 3" or "12abc".
      if (ec != std::errc() || ptr != last)
      {
        return false;
      }
      out = value;
      return true;
    }

    bool parseDouble(std::string_view text, double& out, bool& overflow) noexcept
    {
      overflow = false;
      bool had_plus = false;
      if (!prepareNumber(text, had_plus))
      {
        return false;
      }
      const char* first = text.data();
      const char* last = text.data() + text.size();
      double value = 0.0;
      // The general format accepts fixed and exponent forms plus the inf and nan spellings, but no
      // hex floats.
      auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
      // This is checked before the range error, so trailing junk is a format error even when the
      // number part is out of range.
      if (ptr != last)
      {
        return false;
      }
      if (ec == std::errc::result_out_of_range)
      {
        // Distinguish overflow (an error) from underflow (the nearest representable value).
        std::string copy(text);
        char* end = nullptr;
        errno = 0;
        // strtod needs a terminated string, which a string_view does not give, hence the copy.
        // strtod returns infinity on overflow and a tiny or zero value on underflow: "1e400" is an
        // error, while "1e-400" yields the underflowed value.
        const double approx = std::strtod(copy.c_str(), &end);
        if (std::isinf(approx))
        {
          overflow = true;
          return false;
        }
        value = approx;
      }
      else if (ec != std::errc())
      {
        return false;
      }
      // "nan(...)" payload forms are accepted by from_chars; keep them as plain NaN.
      out = std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
      return true;
    }

    [[noreturn]] void conversionError(std::string_view text, const char* kind, bool overflow)
    {
      // Example: toInt32("9999999999") throws "Could not convert string '9999999999' to an integer
      // (value out of range)".
      std::string message = "Could not convert string '";
      message.append(text);
      message += "' to ";
      message += kind;
      if (overflow)
      {
        message += " (value out of range)";
      }
      throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message);
    }

    template <typename Int>
    void appendInteger(std::string& target, Int value)
    {
      // 32 bytes hold any 64-bit integer (at most 20 digits, or 19 plus '-'), so to_chars never
      // runs out of room and ptr marks the end of the digits.
      char buffer[32];
      auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
      target.append(buffer, ptr);
    }
  } // namespace

  std::int32_t toInt32(std::string_view text)
  {
    std::int32_t value = 0;
    bool overflow = false;
    if (!parseInteger(text, value, overflow))
    {
      conversionError(text, "an integer", overflow);
    }
    return value;
  }

  std::int64_t toInt64(std::string_view text)
  {
    std::int64_t value = 0;
    bool overflow = false;
    if (!parseInteger(text, value, overflow))
    {
      conversionError(text, "an integer", overflow);
    }
    return value;
  }

  double toDouble(std::string_view text)
  {
    double value = 0;
    bool overflow = false;
    if (!parseDouble(text, value, overflow))
    {
      conversionError(text, "a floating point number", overflow);
    }
    return value;
  }

  float toFloat(std::string_view text)
  {
    const double value = toDouble(text);
    // Infinity and NaN pass unchanged. A finite value beyond the float range, such as "1e39", is
    // reported as overflow instead of becoming infinity.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
    {
      conversionError(text, "a floating point number", true);
    }
    return static_cast<float>(value);
  }

  bool tryToInt32(std::string_view text, std::int32_t& out) noexcept
  {
    bool overflow = false;
    // The overflow flag is dropped here; on failure the parsers leave out unchanged.
    return parseInteger(text, out, overflow);
  }

  bool tryToInt64(std::string_view text, std::int64_t& out) noexcept
  {
    bool overflow = false;
    return parseInteger(text, out, overflow);
  }

  bool tryToDouble(std::string_view text, double& out) noexcept
  {
    bool overflow = false;
    return parseDouble(text, out, overflow);
  }

  std::string toString(std::int32_t value)
  {
    std::string s;
    appendInteger(s, value);
    return s;
  }
  std::string toString(std::int64_t value)
  {
    std::string s;
    appendInteger(s, value);
    return s;
  }
  std::string toString(long long value)
  {
    std::string s;
    appendInteger(s, value);
    return s;
  }
  std::string toString(std::uint32_t value)
  {
    std::string s;
    appendInteger(s, value);
    return s;
  }
  std::string toString(std::uint64_t value)
  {
    std::string s;
    appendInteger(s, value);
    return s;
  }
  std::string toString(unsigned long long value)
  {
    std::string s;
    appendInteger(s, value);
    return s;
  }

  std::string toString(double value, bool full_precision)
  {
    std::string s;
    appendToStr(s, value, full_precision);
    return s;
  }

  std::string toString(float value, bool full_precision)
  {
    if (!full_precision || !std::isfinite(value))
    {
      // Non-finite values and short output go through the double path, which spells out nan and
      // inf and rounds to six digits.
      return toString(static_cast<double>(value), full_precision);
    }
    char buffer[64];
    // The float overload gives the shortest text that reads back as the same float: 0.1f prints as
    // "0.1", whereas through double it would be "0.10000000149011612".
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, ptr);
  }

  void appendToStr(std::string& target, std::int32_t value) { appendInteger(target, value); }
  void appendToStr(std::string& target, std::int64_t value) { appendInteger(target, value); }
  void appendToStr(std::string& target, long long value) { appendInteger(target, value); }
  void appendToStr(std::string& target, std::uint32_t value) { appendInteger(target, value); }
  void appendToStr(std::string& target, std::uint64_t value) { appendInteger(target, value); }
  void appendToStr(std::string& target, unsigned long long value) { appendInteger(target, value); }

  void appendToStr(std::string& target, double value, bool full_precision)
  {
    // NaN and infinity are spelled out here, so a NaN's sign bit never shows as "-nan".
    if (std::isnan(value))
    {
      target += "nan";
      return;
    }
    if (std::isinf(value))
    {
      target += value < 0 ? "-inf" : "inf";
      return;
    }
    char buffer[64];
    std::to_chars_result result;
    if (full_precision)
    {
      // Shortest text that reads back to the same double.
      result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    }
    else
    {
      // Six significant digits as with printf's %g: 1234567.0 becomes "1.23457e+06", and 0.5 stays
      // "0.5".
      result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    }
    target.append(buffer, result.ptr);
  }

  // Only space, tab, newline and carriage return count; vertical tab and form feed do not.
  bool isWhitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string_view trimView(std::string_view text) noexcept
  {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isWhitespace(text[begin]))
    {
      ++begin;
    }
    while (end > begin && isWhitespace(text[end - 1]))
    {
      --end;
    }
    // All-whitespace text leaves begin equal to end and gives an empty view.
    return text.substr(begin, end - begin);
  }

  std::string trim(std::string_view text) { return std::string(trimView(text)); }

  std::string& trimInPlace(std::string& text)
  {
    const std::string_view trimmed = trimView(text);
    if (trimmed.size() != text.size())
    {
      const std::size_t begin = static_cast<std::size_t>(trimmed.data() - text.data());
      // The tail goes first, so begin still indexes the kept text and the second erase shifts only
      // the kept bytes.
      text.erase(begin + trimmed.size());
      text.erase(0, begin);
    }
    return text;
  }

  namespace
  {
    // Trims and removes enclosing double quotes of a quote-protected piece.
    std::string dequotePiece(std::string_view piece)
    {
      std::string trimmed = trim(piece);
      if (trimmed.size() >= 2)
      {
        const bool opens = trimmed.front() == '"';
        const bool closes = trimmed.back() == '"';
        // A quote at one end only is an error, as in "abc or abc". A piece shorter than two
        // characters is returned as trimmed, and only one enclosing pair is removed.
        if (opens != closes)
        {
          throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "Could not dequote string '" + trimmed + "' due to wrongly placed '\"'.");
        }
        if (opens)
        {
          return trimmed.substr(1, trimmed.size() - 2);
        }
      }
      return trimmed;
    }
  } // namespace

  bool split(std::string_view text, char separator, std::vector<std::string>& out, bool quote_protect)
  {
    // Empty text yields an empty out and false. Otherwise out holds at least one piece, and the
    // result tells whether any cut was made.
    out.clear();
    if (text.empty())
    {
      return false;
    }
    // Counts every separator, quoted or not, so in the quoted mode the reserve is an upper bound.
    const std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), separator));
    if (!quote_protect)
    {
      if (count == 0)
      {
        out.emplace_back(text);
        return false;
      }
      out.reserve(count + 1);
      std::size_t start = 0;
      for (std::size_t i = 0; i < text.size(); ++i)
      {
        if (text[i] == separator)
        {
          // Adjacent separators give empty pieces: "a,,b" splits into "a", "" and "b".
          out.emplace_back(text.substr(start, i - start));
          start = i + 1;
        }
      }
      out.emplace_back(text.substr(start));
      return true;
    }

    out.reserve(count + 1);
    std::size_t quotes = 0;
    std::size_t start = 0;
    bool cut = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
      // A separator cuts only after an even number of quotes so far, that is outside quotes:
      // a,"b,c" splits into a and b,c.
      if (text[i] == '"')
      {
        ++quotes;
      }
      else if (text[i] == separator && quotes % 2 == 0)
      {
        out.push_back(dequotePiece(text.substr(start, i - start)));
        start = i + 1;
        cut = true;
      }
    }
    if (cut)
    {
      out.push_back(dequotePiece(text.substr(start)));
      return true;
    }
    // Without a cut the text stays whole, neither trimmed nor dequoted.
    out.emplace_back(text);
    return false;
  }

  std::vector<std::string> split(std::string_view text, char separator)
  {
    std::vector<std::string> pieces;
    split(text, separator, pieces, false);
    return pieces;
  }

  std::vector<std::string> split(std::string_view text, std::string_view separator)
  {
    if (separator.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Empty separator for split");
    }
    std::vector<std::string> pieces;
    if (text.empty())
    {
      // Unlike a text that lacks the separator, empty text gives no piece at all.
      return pieces;
    }
    std::size_t start = 0;
    // Each search resumes after the last match, so matches never overlap: "a::b::" with "::" gives
    // "a", "b" and "".
    for (std::size_t pos = text.find(separator); pos != std::string_view::npos; pos = text.find(separator, start))
    {
      pieces.emplace_back(text.substr(start, pos - start));
      start = pos + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
  }

  std::string join(const std::vector<std::string>& pieces, std::string_view separator)
  {
    std::string result;
    std::size_t total = 0;
    for (const auto& p : pieces)
    {
      // Counts one separator per piece, one more than the join uses, so the reserve is never too
      // small.
      total += p.size() + separator.size();
    }
    result.reserve(total);
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
      if (i > 0)
      {
        result.append(separator);
      }
      result += pieces[i];
    }
    return result;
  }

  bool startsWith(std::string_view text, std::string_view prefix) noexcept
  {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
  }

  bool endsWith(std::string_view text, std::string_view suffix) noexcept
  {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  bool contains(std::string_view text, std::string_view part) noexcept { return text.find(part) != std::string_view::npos; }

  std::string toLower(std::string_view text)
  {
    std::string result(text);
    for (char& c : result)
    {
      // Only ASCII letters change; other bytes, UTF-8 included, stay as they are.
      if (c >= 'A' && c <= 'Z')
      {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return result;
  }

  std::string toUpper(std::string_view text)
  {
    std::string result(text);
    for (char& c : result)
    {
      if (c >= 'a' && c <= 'z')
      {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return result;
  }

  bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept
  {
    if (a.size() != b.size())
    {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
      char x = a[i];
      char y = b[i];
      if (x >= 'A' && x <= 'Z')
      {
        x = static_cast<char>(x - 'A' + 'a');
      }
      if (y >= 'A' && y <= 'Z')
      {
        y = static_cast<char>(y - 'A' + 'a');
      }
      if (x != y)
      {
        return false;
      }
    }
    return true;
  }

  std::string replace(std::string_view text, std::string_view from, std::string_view to)
  {
    // An empty pattern would match everywhere, so the text is returned unchanged.
    if (from.empty())
    {
      return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // Replaces left to right without overlap: replacing "aa" by "b" in "aaa" gives "ba".
    for (std::size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, start))
    {
      result.append(text.substr(start, pos - start));
      result.append(to);
      start = pos + from.size();
    }
    result.append(text.substr(start));
    return result;
  }

  std::string& quoteText(std::string& text, char quote, QuoteMethod method)
  {
    std::string inner;
    inner.reserve(text.size() + 2);
    for (char c : text)
    {
      // ESCAPE puts a backslash before each backslash and quote, DOUBLE doubles each quote, and
      // otherwise the text is only wrapped. Example with '"' and DOUBLE: he"y becomes "he""y".
      if (method == QuoteMethod::ESCAPE && (c == '\\' || c == quote)) inner += '\\';
      else if (method == QuoteMethod::DOUBLE && c == quote) inner += quote;
      inner += c;
    }
    text = quote + inner + quote;
    return text;
  }

  std::string escapedControlBytes(std::string_view text, ControlBytes kept)
  {
    std::string result;
    result.reserve(text.size() + 32);
    for (unsigned char c : text)
    {
      const bool layout = kept == ControlBytes::KEEP_TABS_AND_NEWLINES && (c == '\n' || c == '\t');
      // Bytes below 0x20 and 0x7F become \xHH in upper-case hex, so a carriage return becomes
      // \x0D. Bytes from 0x80 on, such as UTF-8, pass unchanged.
      if ((c < 0x20 && !layout) || c == 0x7F)
      {
        static constexpr char hex[] = "0123456789ABCDEF";
        result += "\\x";
        result += hex[c >> 4];
        result += hex[c & 0xF];
      }
      else
      {
        result += static_cast<char>(c);
      }
    }
    return result;
  }

  namespace
  {
    // The length of the valid UTF-8 character of two or more bytes at `text`, 0 when it is none.
    std::size_t multiByteCharacterLength(std::string_view text)
    {
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
      const unsigned char lead = byte(0);
      std::size_t length = 0;
      unsigned char low = 0x80, high = 0xBF; // range of the second byte
      // Leads C0 and C1 could only give overlong forms of ASCII and are refused, as are F5 and
      // above.
      if (lead >= 0xC2 && lead <= 0xDF) length = 2;
      else if (lead >= 0xE0 && lead <= 0xEF)
      {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
      }
      else if (lead >= 0xF0 && lead <= 0xF4)
      {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // beyond U+10FFFF
      }
      // Only the second byte has a lead-dependent range; later bytes need just the 10xxxxxx
      // continuation pattern. Example: C3 A9 gives 2, while E0 80 80 fails as overlong.
      if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) return 0;
      for (std::size_t i = 2; i < length; ++i)
      {
        if ((byte(i) & 0xC0) != 0x80) return 0;
      }
      return length;
    }
  } // namespace

  std::size_t firstUncleanTextByte(std::string_view text)
  {
    // Eight bytes at a time while they are all printable ASCII (0x20 to 0x7E).
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    // A word stops the fast loop when any byte may be below 0x20, equal to 0x7F or at least 0x80.
    // A false alarm only hands that block to the exact byte loop below, which restarts at i.
    for (std::uint64_t word; i + 8 <= text.size(); i += 8)
    {
      std::memcpy(&word, text.data() + i, 8);
      // Subtracting 0x20 from each byte sets the high bit where a byte lies below 0x20; & ~word
      // drops bytes that had it set already.
      const std::uint64_t below_space = (word - 0x20 * ones) & ~word & highs;
      // Adding one turns 0x7F into 0x80, and or-ing with word keeps bytes already at 0x80 or
      // above.
      const std::uint64_t del_or_high = (word | (word + ones)) & highs;
      if (below_space | del_or_high) break;
    }
    while (i < text.size())
    {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c < 0x7F)
      {
        ++i;
        continue;
      }
      // A control byte, 0x7F or a byte that starts no valid UTF-8 sequence ends the scan, so tabs
      // and newlines count as unclean: "ab\tc" gives 2.
      const std::size_t length = c < 0x80 ? 0 : multiByteCharacterLength(text.substr(i));
      if (length == 0) return i;
      i += length;
    }
    // npos when every byte is printable ASCII or part of a valid multi-byte character.
    return std::string_view::npos;
  }

  std::string shownText(std::string_view text, std::size_t max_bytes)
  {
    std::size_t keep = text.size();
    if (keep > max_bytes)
    {
      // Example: with max_bytes 4 on a longer text starting "abcé", byte 4 is the second byte of
      // é, so keep backs off to 3 and é is left out whole.
      keep = max_bytes;
      // Back off to the start of a UTF-8 character.
      while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string result = escapedControlBytes(text.substr(0, keep), ControlBytes::ESCAPE_ALL);
    // The total length in bytes is appended only when something was cut.
    if (keep < text.size()) result += "... (" + std::to_string(text.size()) + " bytes)";
    return result;
  }

  std::string shownNames(const std::vector<std::string>& names, std::size_t shown)
  {
    std::string result;
    const std::size_t n = std::min(names.size(), shown);
    for (std::size_t i = 0; i < n; ++i)
    {
      // "and" precedes the last name only when all names are shown: three names give 'a', 'b' and
      // 'c', or with shown 2, 'a', 'b' and 1 more.
      if (i > 0) result += i + 1 == names.size() ? " and " : ", ";
      result += "'" + shownText(names[i]) + "'";
    }
    if (names.size() > n) result += " and " + std::to_string(names.size() - n) + " more";
    return result;
  }
} // namespace Zelvor::StringUtils
