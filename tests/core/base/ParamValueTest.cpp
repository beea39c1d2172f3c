/*
 * Checks ParamValue across its constructors, text forms, conversions and comparisons. Each
 * constructor must yield a particular kind, and each kind must print particular text. Conversions
 * must accept only matching kinds and throw ConversionError for the rest. Equality and ordering
 * must treat kind, content and NaN as asserted below.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/ParamValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zelvor;

TEST(ParamValue, KindsAndTextForms)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row pairs a constructed value with the kind it must report and its text at full
  // precision; the text also labels a failing kind check, and the bool row shows that true becomes
  // a string, not a separate kind.
  const struct
  {
    ParamValue value;
    ParamValue::ValueType type;
    const char* text;
  } cases[] = {
    {ParamValue(), ParamValue::EMPTY_VALUE, ""},
    {ParamValue("abc"), ParamValue::STRING_VALUE, "abc"},
    {ParamValue(std::string("x y")), ParamValue::STRING_VALUE, "x y"},
    {ParamValue(true), ParamValue::STRING_VALUE, "true"},
    {ParamValue(-3), ParamValue::INT_VALUE, "-3"},
    {ParamValue(9000000000L), ParamValue::INT_VALUE, "9000000000"},
    {ParamValue(std::size_t{7}), ParamValue::INT_VALUE, "7"},
    {ParamValue(0.1), ParamValue::DOUBLE_VALUE, "0.1"},
    {ParamValue(nan), ParamValue::DOUBLE_VALUE, "nan"},
    {ParamValue(std::vector<std::string>{"a", "b"}), ParamValue::STRING_LIST, "[a, b]"},
    {ParamValue(std::vector<int>{1, 2, 3}), ParamValue::INT_LIST, "[1, 2, 3]"},
    {ParamValue(std::vector<double>{0.5, -std::numeric_limits<double>::infinity()}), ParamValue::DOUBLE_LIST,
     "[0.5, -inf]"},
    {ParamValue(std::vector<double>{}), ParamValue::DOUBLE_LIST, "[]"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.value.valueType(), c.type) << c.text;
    // Passing true asks for full precision, yet 0.1 still prints as 0.1, so full precision means
    // enough digits to identify the value, not a fixed seventeen.
    EXPECT_EQ(c.value.toString(true), c.text);
  }
  // With false the text is cut to six significant digits, so 1/3 gives 0.333333; with true it
  // gives sixteen 3s.
  EXPECT_EQ(ParamValue(1.0 / 3.0).toString(false), "0.333333");
  EXPECT_EQ(ParamValue(1.0 / 3.0).toString(true), "0.3333333333333333");
}

TEST(ParamValue, ConversionsRejectOtherKinds)
{
  // One value of each kind; big is 2^40 = 1099511627776, above the int range but inside long long.
  const ParamValue text("5");
  const ParamValue integer(5);
  const ParamValue big(std::int64_t{1} << 40);
  const ParamValue dbl(2.5);
  const ParamValue list(std::vector<std::string>{"a"});

  EXPECT_EQ(static_cast<std::string>(text), "5");
  // Conversion to std::string takes only the string kind: integer 5 is rejected, not printed as
  // "5".
  EXPECT_THROW(static_cast<void>(static_cast<std::string>(integer)), Exception::ConversionError);
  EXPECT_EQ(static_cast<int>(integer), 5);
  EXPECT_THROW(static_cast<void>(static_cast<int>(text)), Exception::ConversionError);
  EXPECT_THROW(static_cast<void>(static_cast<int>(dbl)), Exception::ConversionError);
  // 2^40 exceeds INT_MAX of 2147483647, so narrowing throws instead of wrapping.
  EXPECT_THROW(static_cast<void>(static_cast<int>(big)), Exception::ConversionError); // does not fit
  EXPECT_EQ(static_cast<long long>(big), std::int64_t{1} << 40);
  // Negative values cannot become unsigned, so -1 throws even though it needs no more width.
  EXPECT_THROW(static_cast<void>(static_cast<unsigned>(ParamValue(-1))), Exception::ConversionError);
  EXPECT_EQ(static_cast<double>(dbl), 2.5);
  EXPECT_EQ(static_cast<double>(integer), 5.0); // integers widen
  EXPECT_THROW(static_cast<void>(static_cast<double>(text)), Exception::ConversionError);

  // toBool reads only the exact texts true and false; other text and the integer kind throw.
  EXPECT_TRUE(ParamValue("true").toBool());
  EXPECT_FALSE(ParamValue("false").toBool());
  EXPECT_THROW(ParamValue("yes").toBool(), Exception::ConversionError);
  EXPECT_THROW(integer.toBool(), Exception::ConversionError);

  // Text lists take any kind; number lists only their own (doubles also integer lists).
  EXPECT_EQ(text.toStringVector(), (std::vector<std::string>{"5"}));
  EXPECT_EQ(ParamValue().toStringVector(), std::vector<std::string>{});
  EXPECT_EQ(ParamValue(std::vector<int>{1, 2}).toStringVector(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ParamValue(std::vector<int>{1, 2}).toDoubleVector(), (std::vector<double>{1.0, 2.0}));
  EXPECT_THROW(list.toIntVector(), Exception::ConversionError);
  // A list entry of 2^40 cannot become an int, so the whole list conversion throws, as a single
  // value would.
  EXPECT_THROW(ParamValue(std::vector<long long>{1LL << 40}).toIntVector(), Exception::ConversionError);
  // The constructor itself throws for 18446744073709551615, which exceeds the largest int64 value
  // 9223372036854775807.
  EXPECT_THROW(ParamValue(std::numeric_limits<unsigned long long>::max()), Exception::ConversionError);
}

TEST(ParamValue, EqualityComparesKindAndContent)
{
  // The bool constructor makes the string kind, so it equals "true"; 1 and 1.0 differ by kind, and
  // the empty value differs from an empty string.
  EXPECT_EQ(ParamValue("true"), ParamValue(true));
  EXPECT_NE(ParamValue(1), ParamValue(1.0));
  EXPECT_NE(ParamValue("1"), ParamValue(1));
  EXPECT_NE(ParamValue(), ParamValue(""));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Unlike plain double comparison, NaN equals NaN here, also inside lists, while ordering still
  // gives NaN < NaN as false.
  EXPECT_EQ(ParamValue(nan), ParamValue(nan));
  EXPECT_EQ(ParamValue(std::vector<double>{nan, 1.0}), ParamValue(std::vector<double>{nan, 1.0}));
  EXPECT_NE(ParamValue(std::vector<double>{1.0}), ParamValue(std::vector<double>{1.0, 1.0}));
  EXPECT_TRUE(ParamValue(1) < ParamValue(2));
  EXPECT_FALSE(ParamValue(nan) < ParamValue(nan));
}
