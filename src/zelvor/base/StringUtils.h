// Text and number conversion, and the few text helpers the library shares.
// Conversions parse the whole text (surrounding blanks, tabs and line breaks
// allowed) and fail only with Exception::ConversionError, overflow included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  namespace StringUtils
  {
    // ---- text to number --------------------------------------------------
    // Integers: optional sign, decimal digits only ("1.0", "1e3", "0x1" fail).
    std::int32_t toInt32(std::string_view text);
    std::int64_t toInt64(std::string_view text);
    // Doubles: decimal or scientific notation with optional sign, and the
    // spellings "nan", "inf", "infinity" in any case with optional sign.
    // A value beyond the double range fails; one too small to represent
    // becomes the nearest denormal or zero.
    double toDouble(std::string_view text);
    float toFloat(std::string_view text);

    // Non-throwing forms for hot parsers: false (out untouched) when the text is no number.
    bool tryToInt32(std::string_view text, std::int32_t& out) noexcept;
    bool tryToInt64(std::string_view text, std::int64_t& out) noexcept;
    bool tryToDouble(std::string_view text, double& out) noexcept;

    // ---- number to text --------------------------------------------------
    std::string toString(std::int32_t value);
    std::string toString(std::int64_t value);
    std::string toString(long long value);
    std::string toString(std::uint32_t value);
    std::string toString(std::uint64_t value);
    std::string toString(unsigned long long value);
    // full_precision: the shortest text that reads back to exactly the same double;
    // otherwise at most 6 significant digits. NaN is "nan", infinities "inf" and "-inf".
    std::string toString(double value, bool full_precision = true);
    std::string toString(float value, bool full_precision = true);

    // Synonyms used by the tool framework.
    inline std::string toStr(double value, bool full_precision = true) { return toString(value, full_precision); }
    inline std::string toStr(std::int64_t value) { return toString(value); }
    inline std::string toStr(std::int32_t value) { return toString(value); }

    // Appends the text form (full precision for doubles) to target.
    void appendToStr(std::string& target, std::int32_t value);
    void appendToStr(std::string& target, std::int64_t value);
    void appendToStr(std::string& target, long long value);
    void appendToStr(std::string& target, std::uint32_t value);
    void appendToStr(std::string& target, std::uint64_t value);
    void appendToStr(std::string& target, unsigned long long value);
    void appendToStr(std::string& target, double value, bool full_precision = true);
    // Same with the number first.
    inline void appendToStr(std::int64_t value, std::string& target) { appendToStr(target, value); }
    inline void appendToStr(std::int32_t value, std::string& target) { appendToStr(target, value); }
    inline void appendToStr(double value, std::string& target) { appendToStr(target, value); }

    // ---- text helpers (bytes, no locale) ---------------------------------
    // Whitespace here is blank, tab, line feed and carriage return.
    bool isWhitespace(char c) noexcept;
    std::string trim(std::string_view text);
    std::string& trimInPlace(std::string& text);
    std::string_view trimView(std::string_view text) noexcept;

    // Cuts text at every separator into out (overwritten); returns true when it cut.
    // Empty text: out empty, false. No separator: out holds the text, false.
    // With quote_protect, separators between double quotes do not cut, pieces are
    // trimmed and a piece enclosed in double quotes loses them; a piece that begins
    // or ends with a lone double quote throws ConversionError. When nothing is cut
    // the text comes back whole and unchanged.
    bool split(std::string_view text, char separator, std::vector<std::string>& out, bool quote_protect = false);
    // The pieces as a new list (empty text: empty list; empty pieces kept).
    std::vector<std::string> split(std::string_view text, char separator);
    // Cuts at every occurrence of a multi-character separator (must not be empty).
    std::vector<std::string> split(std::string_view text, std::string_view separator);

    std::string join(const std::vector<std::string>& pieces, std::string_view separator);

    bool startsWith(std::string_view text, std::string_view prefix) noexcept;
    bool endsWith(std::string_view text, std::string_view suffix) noexcept;
    bool contains(std::string_view text, std::string_view part) noexcept;

    // ASCII case mapping; other bytes stay.
    std::string toLower(std::string_view text);
    std::string toUpper(std::string_view text);
    bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

    // Every non-overlapping occurrence of `from` replaced, left to right; empty `from` changes nothing.
    std::string replace(std::string_view text, std::string_view from, std::string_view to);

    // Quoting methods of quoteText.
    enum class QuoteMethod
    {
      NONE = 0,
      ESCAPE = 1,
      DOUBLE = 2
    };

    // Encloses `text` in `quote`, in place; ESCAPE puts a backslash before backslashes and quotes,
    // DOUBLE doubles the quotes.
    std::string& quoteText(std::string& text, char quote, QuoteMethod method = QuoteMethod::ESCAPE);

    // Which control bytes escapedControlBytes leaves as they are.
    enum class ControlBytes { ESCAPE_ALL, KEEP_TABS_AND_NEWLINES };
    // `text` with control bytes (and DEL) as \xHH.
    std::string escapedControlBytes(std::string_view text, ControlBytes kept);

    // The offset of the first byte that keeps `text` from being clean UTF-8 text: a control byte
    // (below 0x20, or DEL) or a byte that starts no valid UTF-8 character (stray continuation,
    // cut, overlong or surrogate sequence, beyond U+10FFFF); npos when there is none.
    std::size_t firstUncleanTextByte(std::string_view text);

    // `text` as a message shows it: control bytes (NUL, tab and newline included) as \xHH and,
    // beyond `max_bytes`, cut at a character boundary with "... (N bytes)" appended.
    std::string shownText(std::string_view text, std::size_t max_bytes = 200);

    // How many names a message lists before it counts the rest.
    inline constexpr std::size_t SHOWN_NAMES = 5;
    // Names for one message line: the first `shown` of them quoted with shownText, then
    // " and N more" for the rest ("'a', 'b' and 3 more").
    std::string shownNames(const std::vector<std::string>& names, std::size_t shown = SHOWN_NAMES);
  } // namespace StringUtils

  // The framework also names the conversion helpers this way.
  namespace StringUtilsHelper = StringUtils;
} // namespace Zelvor
