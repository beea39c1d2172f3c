/*
 * Tests StringUtils with tables of input and expected result, where nullopt marks input that must
 * throw ConversionError. Integer and double parsing must read the whole text. Doubles must print
 * as the shortest text that reads back bit for bit, checked with random bit patterns. Splitting
 * must keep empty pieces and honour quotes when asked. Other tests cover the smaller text helpers
 * and the search for the first byte that is a control byte or breaks UTF-8.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

using namespace Zelvor;

namespace
{
  // One row of int_cases: int64 is the toInt64 result, and fits_int32 says whether toInt32 must
  // succeed with that same value.
  struct IntCase
  {
    const char* text;
    std::optional<std::int64_t> int64; // nullopt: ConversionError
    bool fits_int32;
  };

  // Whole-text parsing: anything left over, any non-decimal form and any overflow fails.
  const IntCase int_cases[] = {
    {"0", 0, true},
    {"-17", -17, true},
    {"+5", 5, true},
    {"  42\t\n", 42, true},
    {"2147483647", 2147483647, true},
    {"-2147483648", -2147483648LL, true},
    {"2147483648", 2147483648LL, false},
    {"99999999999", 99999999999LL, false},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), false},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), false},
    {"9223372036854775808", std::nullopt, false},
    {"-99999999999999999999999", std::nullopt, false},
    {"", std::nullopt, false},
    {"   ", std::nullopt, false},
    {"1.0", std::nullopt, false},
    {"1e3", std::nullopt, false},
    {"0x10", std::nullopt, false},
    {"12abc", std::nullopt, false},
    {"1 2", std::nullopt, false},
    {"+-1", std::nullopt, false},
    {"--1", std::nullopt, false},
    {"+", std::nullopt, false},
  };
} // namespace

// Every nullopt row also has fits_int32 false, so toInt32 is checked to throw on bad text as well
// as on 32-bit overflow, e.g. 2147483648, one past INT32_MAX.
TEST(StringUtils, IntegerConversionTable)
{
  for (const auto& c : int_cases)
  {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    if (c.int64)
    {
      EXPECT_EQ(StringUtils::toInt64(c.text), *c.int64);
    }
    else
    {
      EXPECT_THROW(StringUtils::toInt64(c.text), Exception::ConversionError);
    }
    if (c.fits_int32)
    {
      EXPECT_EQ(StringUtils::toInt32(c.text), *c.int64);
    }
    else
    {
      // Overflow is a ConversionError too, never a standard exception.
      EXPECT_THROW(StringUtils::toInt32(c.text), Exception::ConversionError);
      // tryToInt32 must report failure without writing its output: the sentinel 7 survives even
      // for text like 99999999999 that toInt64 accepts.
      std::int32_t untouched = 7;
      EXPECT_FALSE(StringUtils::tryToInt32(c.text, untouched));
      EXPECT_EQ(untouched, 7);
    }
  }
}

TEST(StringUtils, OverflowMessageNamesTheText)
{
  try
  {
    // Eleven digits parse as int64 but exceed int32, so this takes the overflow path whose message
    // must quote the input.
    StringUtils::toInt32("99999999999");
    // Reached only if no exception was thrown.
    FAIL() << "no exception";
  }
  catch (const Exception::ConversionError& e)
  {
    EXPECT_NE(std::string(e.what()).find("'99999999999'"), std::string::npos) << e.what();
  }
}

// Rows cover signs, a leading or trailing dot, exponents and infinity spellings in any case;
// 1e-400 underflows to 0.0 but 1e309 overflows and throws, as do hex floats, a decimal comma and
// the unfinished word infinit.
TEST(StringUtils, DoubleConversionTable)
{
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    const char* text;
    std::optional<double> value; // nullopt: ConversionError
  } cases[] = {
    {"1.5", 1.5},
    {"-0.25", -0.25},
    {"+3", 3.0},
    {" 1e-3 ", 1e-3},
    {".5", 0.5},
    {"5.", 5.0},
    {"1E+10", 1e10},
    {"1.7976931348623157e308", std::numeric_limits<double>::max()},
    {"4.9e-324", std::numeric_limits<double>::denorm_min()},
    {"1e-400", 0.0},
    {"inf", inf},
    {"+inf", inf},
    {"-inf", -inf},
    {"Inf", inf},
    {"INF", inf},
    {"infinity", inf},
    {"-Infinity", -inf},
    {"1e309", std::nullopt},
    {"-1e400", std::nullopt},
    {"", std::nullopt},
    {"abc", std::nullopt},
    {"1.5x", std::nullopt},
    {"1,5", std::nullopt},
    {"0x1p3", std::nullopt},
    {"+-1", std::nullopt},
    {"infinit", std::nullopt},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    if (c.value)
    {
      // EXPECT_EQ compares doubles exactly, so each accepted text must round to precisely the
      // listed value.
      EXPECT_EQ(StringUtils::toDouble(c.text), *c.value);
    }
    else
    {
      EXPECT_THROW(StringUtils::toDouble(c.text), Exception::ConversionError);
    }
  }
  // NaN never compares equal, so its spellings, with or without a sign, are checked only with
  // isnan.
  for (const char* nan_text : {"nan", "NaN", "NAN", "-nan", "+nan"})
  {
    EXPECT_TRUE(std::isnan(StringUtils::toDouble(nan_text))) << nan_text;
  }
}

TEST(StringUtils, DoubleTextIsShortestAndExact)
{
  // Each value must print as its shortest exact text, plain or in exponent form: 1e21 gives 1e+21
  // while 123456.789 stays plain, and NaN of either sign gives nan.
  const struct
  {
    double value;
    const char* text;
  } cases[] = {
    {0.1, "0.1"},
    {1.0, "1"},
    {-2.5, "-2.5"},
    {1e21, "1e+21"},
    {123456.789, "123456.789"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(StringUtils::toString(c.value), c.text);
  }
  // false limits output to six significant digits, so 1/3 gives 0.333333.
  EXPECT_EQ(StringUtils::toString(1.0 / 3.0, false), "0.333333");

  // Every written double reads back bit for bit.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i)
  {
    // Random 64-bit patterns reinterpreted as doubles reach subnormals, infinities and extreme
    // exponents; memcpy copies the bits without the aliasing problem a pointer cast would have.
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // NaN patterns are skipped because a NaN read back never equals the value written.
    if (std::isnan(value))
    {
      continue;
    }
    const std::string text = StringUtils::toString(value);
    // ASSERT stops at the first mismatch, so one bad value does not flood the output with
    // thousands of failures.
    ASSERT_EQ(StringUtils::toDouble(text), value) << text;
  }
}

TEST(StringUtils, SplitKeepsEmptyPiecesAndHonoursQuotes)
{
  // out starts non-empty to show that split replaces its contents; the result says whether any
  // separator cut the text, so empty text and text without a comma both give false.
  std::vector<std::string> out{"stale"};
  EXPECT_FALSE(StringUtils::split("", ',', out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(StringUtils::split("abc", ',', out));
  EXPECT_EQ(out, (std::vector<std::string>{"abc"}));
  EXPECT_TRUE(StringUtils::split(",a,,b,", ',', out));
  EXPECT_EQ(out, (std::vector<std::string>{"", "a", "", "b", ""}));

  // With quoting on, pieces are trimmed and their outer quotes removed, so the comma inside "a,b"
  // does not cut.
  EXPECT_TRUE(StringUtils::split(R"( x , "a,b" ,  y )", ',', out, true));
  EXPECT_EQ(out, (std::vector<std::string>{"x", "a,b", "y"}));
  // Nothing cut: the text comes back whole, untrimmed and quoted.
  EXPECT_FALSE(StringUtils::split(R"(  "a,b"  )", ',', out, true));
  EXPECT_EQ(out, (std::vector<std::string>{R"(  "a,b"  )"}));
  // A piece that is a single quote character comes back as that character, whereas a quote opened
  // before text that never closes, as in the next call, throws.
  EXPECT_TRUE(StringUtils::split(R"("",")", ',', out, true));
  EXPECT_EQ(out, (std::vector<std::string>{"", "\""}));
  EXPECT_THROW(StringUtils::split(R"(a,"abc)", ',', out, true), Exception::ConversionError);

  // The string-separator form returns the pieces; a trailing separator still yields an empty last
  // piece, and an empty separator throws IllegalArgument.
  EXPECT_EQ(StringUtils::split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(StringUtils::split("1::2::", "::"), (std::vector<std::string>{"1", "2", ""}));
  EXPECT_THROW(StringUtils::split("ab", std::string_view()), Exception::IllegalArgument);
}

// Option lists (fragment types, charges) are cut at commas with empty pieces kept.
TEST(StringUtils, SplitOptionLists)
{
  struct Case
  {
    std::string text;
    std::vector<std::string> pieces;
    bool cut;
  };
  // Each row gives the input, the expected pieces and whether a comma cut it; a lone piece returns
  // false but is still stored.
  for (const auto& c : std::vector<Case>{{"", {}, false}, {"b,y", {"b", "y"}, true}, {"b", {"b"}, false}, {"a,,b,", {"a", "", "b", ""}, true}})
  {
    // Fresh stale content in each row checks that split clears out before filling it.
    std::vector<std::string> out = {"stale"};
    EXPECT_EQ(StringUtils::split(c.text, ',', out), c.cut) << c.text;
    EXPECT_EQ(out, c.pieces) << c.text;
  }
}

TEST(StringUtils, TextHelpers)
{
  // trim removes space, tab, CR and LF only; the form feed in the next check stays.
  EXPECT_EQ(StringUtils::trim(" \t\r\nx y\n "), "x y");
  EXPECT_EQ(StringUtils::trim("\fx"), "\fx");
  std::string s = "  in place ";
  EXPECT_EQ(StringUtils::trimInPlace(s), "in place");
  EXPECT_EQ(StringUtils::join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(StringUtils::join({}, ","), "");
  EXPECT_TRUE(StringUtils::startsWith("", ""));
  EXPECT_FALSE(StringUtils::startsWith("ab", "abc"));
  EXPECT_TRUE(StringUtils::endsWith("file.mzML.gz", ".gz"));
  // Case mapping changes only ASCII letters; bytes above 0x7F pass through unchanged.
  EXPECT_EQ(StringUtils::toLower("MzML-\xC3\x84"), "mzml-\xC3\x84");
  EXPECT_EQ(StringUtils::toUpper("abc1"), "ABC1");
  EXPECT_TRUE(StringUtils::equalsIgnoreCase("NaN", "nan"));
  // Replacement scans left to right and does not rescan its output: aaaa becomes aa, not a, and an
  // empty pattern changes nothing.
  EXPECT_EQ(StringUtils::replace("aaaa", "aa", "a"), "aa");
  EXPECT_EQ(StringUtils::replace("a, b, c", ", ", " "), "a b c");
  EXPECT_EQ(StringUtils::replace("abc", "", "x"), "abc");
  std::string appended = "n=";
  // appendToStr adds no separator, so -5 and 0.5 run together as -50.5.
  StringUtils::appendToStr(appended, std::int64_t{-5});
  StringUtils::appendToStr(appended, 0.5);
  EXPECT_EQ(appended, "n=-50.5");
}

// Clean text is UTF-8 without control bytes; the first byte that breaks it is found wherever it
// lies, also beyond the eight bytes checked at a time.
TEST(StringUtils, FirstUncleanTextByte)
{
  // npos means every byte of the text is clean.
  const std::size_t none = std::string_view::npos;
  // Twenty ASCII bytes put the bad byte past the first eight-byte chunk, at index 20.
  const std::string long_ascii(20, 'A');
  struct Case
  {
    std::string text;
    std::size_t expected;
  };
  // The expected index is the lead byte of a bad sequence, so overlong, out-of-range and cut
  // sequences all report 20; the last row puts a control byte after eight bytes of multi-byte
  // text, at index 8 in the second chunk.
  const std::vector<Case> cases = {
    {"", none},
    {long_ascii + " ~!", none},
    {"GEN\xCE\xB1 \xE2\x82\xAC \xF0\x9F\x99\x82 \xF4\x8F\xBF\xBF \xED\x9F\xBF", none}, // up to U+10FFFF, below the surrogates
    {std::string("AB\0C", 4), 2},
    {long_ascii + "\t", 20},
    {long_ascii + "\x7F" + "B", 20},
    {"ABCDEFG\x1F", 7},
    {long_ascii + "\xFF", 20},
    {long_ascii + "\x80", 20},              // stray continuation byte
    {long_ascii + "\xC0\xAF", 20},          // overlong
    {long_ascii + "\xE0\x80\x80", 20},      // overlong
    {long_ascii + "\xED\xA0\x80", 20},      // surrogate
    {long_ascii + "\xF4\x90\x80\x80", 20},  // beyond U+10FFFF
    {long_ascii + "\xF5\x80\x80\x80", 20},
    {long_ascii + "\xE2\x82", 20},          // cut at the end
    {long_ascii + "\xE2\x82" + "A", 20},    // cut before ASCII
    {"\xCE\xB1\xCE\xB1\xCE\xB1\xCE\xB1\x01", 8},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(StringUtils::firstUncleanTextByte(c.text), c.expected) << StringUtils::shownText(c.text);
  }
}
