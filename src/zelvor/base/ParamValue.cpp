/*
 * Holds one parameter value in a variant whose alternative index is the ValueType, so valueType()
 * is just the index. The constructors normalise their input: a bool becomes the text
 * "true"/"false", every integer is widened to int64 (unsigned values above the int64 maximum are
 * rejected), and floats become doubles. The accessors and conversion operators check the kind
 * first and report any mismatch through conversionFailure_. Equality and ordering compare doubles
 * specially, so NaN equals NaN and still has a place in a strict order.
 */
#include <zelvor/base/ParamValue.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <type_traits>

namespace Zelvor
{
  // Default construction leaves the variant on std::monostate, so EMPTY reports EMPTY_VALUE and
  // size() 0.
  const ParamValue ParamValue::EMPTY;

  namespace
  {
    // Values up to 2^63-1 pass unchanged; 2^63 (9223372036854775808) and anything above it throw
    // ConversionError instead of wrapping to a negative number.
    std::int64_t checkedUnsigned(unsigned long long value)
    {
      if (value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Integer value " + StringUtils::toString(value) +
                                           " exceeds the range of a parameter value");
      }
      return static_cast<std::int64_t>(value);
    }

    // Converts each element through the vector range constructor. Only signed element types use
    // it, so no range check is done here.
    template <typename From>
    std::vector<std::int64_t> widen(const std::vector<From>& values)
    {
      return std::vector<std::int64_t>(values.begin(), values.end());
    }

    // A plain == would make NaN unequal to itself. This treats two NaNs as the same, while 0.0 and
    // -0.0 still compare equal through ==.
    bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
  } // namespace

  // A null pointer gives an empty text (STRING_VALUE with size 1), not the empty value.
  ParamValue::ParamValue(const char* text) : data_(std::string(text ? text : "")) {}
  ParamValue::ParamValue(const std::string& text) : data_(text) {}
  ParamValue::ParamValue(std::string&& text) : data_(std::move(text)) {}
  ParamValue::ParamValue(std::string_view text) : data_(std::string(text)) {}
  // Stored as text, so valueType() is STRING_VALUE and toBool reads it back from the same two
  // words.
  ParamValue::ParamValue(bool flag) : data_(std::string(flag ? "true" : "false")) {}
  ParamValue::ParamValue(int value) : data_(static_cast<std::int64_t>(value)) {}
  ParamValue::ParamValue(long value) : data_(static_cast<std::int64_t>(value)) {}
  ParamValue::ParamValue(long long value) : data_(static_cast<std::int64_t>(value)) {}
  // Every unsigned int fits in int64, so it needs no check. The unsigned long and unsigned long
  // long overloads below go through checkedUnsigned.
  ParamValue::ParamValue(unsigned int value) : data_(static_cast<std::int64_t>(value)) {}
  ParamValue::ParamValue(unsigned long value) : data_(checkedUnsigned(value)) {}
  ParamValue::ParamValue(unsigned long long value) : data_(checkedUnsigned(value)) {}
  // Widened to double, so the stored value is exactly the float's value, not its decimal text.
  ParamValue::ParamValue(float value) : data_(static_cast<double>(value)) {}
  ParamValue::ParamValue(double value) : data_(value) {}
  ParamValue::ParamValue(const std::vector<std::string>& texts) : data_(texts) {}
  ParamValue::ParamValue(std::vector<std::string>&& texts) : data_(std::move(texts)) {}
  ParamValue::ParamValue(const std::vector<int>& values) : data_(widen(values)) {}
  ParamValue::ParamValue(const std::vector<long>& values) : data_(widen(values)) {}
  ParamValue::ParamValue(const std::vector<long long>& values) : data_(widen(values)) {}
  ParamValue::ParamValue(const std::vector<float>& values) : data_(std::vector<double>(values.begin(), values.end())) {}
  ParamValue::ParamValue(const std::vector<double>& values) : data_(values) {}
  ParamValue::ParamValue(std::vector<double>&& values) : data_(std::move(values)) {}

  // Every scalar counts as one element, an empty text included. Only EMPTY_VALUE gives 0, and an
  // empty list also gives 0.
  std::size_t ParamValue::size() const noexcept
  {
    switch (valueType())
    {
      case STRING_LIST:
        return std::get<STRING_LIST>(data_).size();
      case INT_LIST:
        return std::get<INT_LIST>(data_).size();
      case DOUBLE_LIST:
        return std::get<DOUBLE_LIST>(data_).size();
      case EMPTY_VALUE:
        return 0;
      default:
        return 1;
    }
  }

  std::string ParamValue::toString(bool full_precision) const
  {
    // Declared once so the list cases can build into it. EMPTY_VALUE breaks out of the switch and
    // returns it untouched.
    std::string result;
    switch (valueType())
    {
      case STRING_VALUE:
        return std::get<STRING_VALUE>(data_);
      case INT_VALUE:
        return StringUtils::toString(std::get<INT_VALUE>(data_));
      case DOUBLE_VALUE:
        return StringUtils::toString(std::get<DOUBLE_VALUE>(data_), full_precision);
      case STRING_LIST:
      {
        // Elements are joined with ", " between brackets and written unquoted. For example, {"a",
        // "b"} becomes "[a, b]" and an empty list becomes "[]".
        const auto& list = std::get<STRING_LIST>(data_);
        result = "[";
        for (std::size_t i = 0; i < list.size(); ++i)
        {
          if (i > 0)
          {
            result += ", ";
          }
          result += list[i];
        }
        result += "]";
        return result;
      }
      case INT_LIST:
      {
        const auto& list = std::get<INT_LIST>(data_);
        result = "[";
        for (std::size_t i = 0; i < list.size(); ++i)
        {
          if (i > 0)
          {
            result += ", ";
          }
          // appendToStr writes the number straight onto result, without a temporary string per
          // element.
          StringUtils::appendToStr(result, list[i]);
        }
        result += "]";
        return result;
      }
      case DOUBLE_LIST:
      {
        const auto& list = std::get<DOUBLE_LIST>(data_);
        result = "[";
        for (std::size_t i = 0; i < list.size(); ++i)
        {
          if (i > 0)
          {
            result += ", ";
          }
          // Unlike the integer list, each double element honours full_precision, just as the
          // scalar double case does.
          StringUtils::appendToStr(result, list[i], full_precision);
        }
        result += "]";
        return result;
      }
      case EMPTY_VALUE:
        break;
    }
    return result;
  }

  // Declared [[noreturn]], so callers such as toBool and operator double can end on this call
  // without a return. The message names the held kind and its text form, so an int 5 asked for as
  // text reads "Could not convert a int parameter value ('5') to a text".
  void ParamValue::conversionFailure_(const char* target) const
  {
    throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                     std::string("Could not convert a ") + valueTypeName(valueType()) +
                                       " parameter value ('" + toString() + "') to " + target);
  }

  // Accepts only INT_VALUE. A double such as 3.0 is rejected, not truncated; callers then check
  // the range themselves.
  std::int64_t ParamValue::integer_(const char* target) const
  {
    if (valueType() != INT_VALUE)
    {
      conversionFailure_(target);
    }
    return std::get<INT_VALUE>(data_);
  }

  // Only a text value can be a bool. The integers 0 and 1 and texts such as "True" or "yes" all
  // fail.
  bool ParamValue::toBool() const
  {
    if (valueType() == STRING_VALUE)
    {
      const auto& text = std::get<STRING_VALUE>(data_);
      if (text == "true")
      {
        return true;
      }
      if (text == "false")
      {
        return false;
      }
    }
    conversionFailure_("a bool (only 'true' and 'false' are allowed)");
  }

  // Returns a reference into the stored text. It stays valid only while this value lives and is
  // not reassigned.
  const std::string& ParamValue::toText() const
  {
    if (valueType() != STRING_VALUE)
    {
      conversionFailure_("a text");
    }
    return std::get<STRING_VALUE>(data_);
  }

  // The only converter that accepts every kind. Integer and double lists are turned into texts
  // element by element, a scalar becomes a one-element list through toString() (int 5 gives
  // {"5"}), and the empty value gives an empty list.
  std::vector<std::string> ParamValue::toStringVector() const
  {
    switch (valueType())
    {
      case STRING_LIST:
        return std::get<STRING_LIST>(data_);
      case INT_LIST:
      {
        std::vector<std::string> result;
        for (auto v : std::get<INT_LIST>(data_))
        {
          result.push_back(StringUtils::toString(v));
        }
        return result;
      }
      case DOUBLE_LIST:
      {
        std::vector<std::string> result;
        for (auto v : std::get<DOUBLE_LIST>(data_))
        {
          result.push_back(StringUtils::toString(v));
        }
        return result;
      }
      case EMPTY_VALUE:
        return {};
      default:
        return {toString()};
    }
  }

  // Needs an INT_LIST; a double list is rejected. Each element is range-checked, and one
  // out-of-range element such as 3000000000 fails the whole call.
  std::vector<int> ParamValue::toIntVector() const
  {
    if (valueType() != INT_LIST)
    {
      conversionFailure_("an integer list");
    }
    std::vector<int> result;
    result.reserve(std::get<INT_LIST>(data_).size());
    for (auto v : std::get<INT_LIST>(data_))
    {
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      {
        conversionFailure_("a list of 32-bit integers (element out of range)");
      }
      result.push_back(static_cast<int>(v));
    }
    return result;
  }

  std::vector<std::int64_t> ParamValue::toInt64Vector() const
  {
    if (valueType() != INT_LIST)
    {
      conversionFailure_("an integer list");
    }
    return std::get<INT_LIST>(data_);
  }

  // An integer list is converted element by element; integers beyond 2^53 may round to the nearest
  // double.
  std::vector<double> ParamValue::toDoubleVector() const
  {
    if (valueType() == DOUBLE_LIST)
    {
      return std::get<DOUBLE_LIST>(data_);
    }
    if (valueType() == INT_LIST)
    {
      const auto& ints = std::get<INT_LIST>(data_);
      return std::vector<double>(ints.begin(), ints.end());
    }
    conversionFailure_("a double list");
  }

  // Delegates to toText, so only text values convert; an integer 5 throws rather than becoming
  // "5".
  ParamValue::operator std::string() const { return toText(); }

  namespace
  {
    // For unsigned targets, negatives are rejected first and the rest compared as uint64, which
    // avoids a mixed signed/unsigned comparison. For example, -1 fails for unsigned int, and
    // 5000000000 fails for int and for unsigned int.
    template <typename T>
    bool fits(std::int64_t v)
    {
      if constexpr (std::is_unsigned_v<T>)
      {
        return v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
      }
      else
      {
        return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
      }
    }
  } // namespace

// Each generated operator checks the kind through integer_, then the range through fits, and only
// then casts. The message literal is joined with " (out of range)" at compile time.
#define ZELVOR_PARAMVALUE_INTEGER_CONVERSION(Type, Name)                                                             \
  ParamValue::operator Type() const                                                                                  \
  {                                                                                                                  \
    const std::int64_t v = integer_(Name);                                                                           \
    if (!fits<Type>(v))                                                                                              \
    {                                                                                                                \
      conversionFailure_(Name " (out of range)");                                                                    \
    }                                                                                                                \
    return static_cast<Type>(v);                                                                                     \
  }

  ZELVOR_PARAMVALUE_INTEGER_CONVERSION(int, "a 32-bit integer")
  ZELVOR_PARAMVALUE_INTEGER_CONVERSION(unsigned int, "an unsigned 32-bit integer")
  ZELVOR_PARAMVALUE_INTEGER_CONVERSION(long, "a 64-bit integer")
  ZELVOR_PARAMVALUE_INTEGER_CONVERSION(unsigned long, "an unsigned 64-bit integer")
  ZELVOR_PARAMVALUE_INTEGER_CONVERSION(long long, "a 64-bit integer")
  ZELVOR_PARAMVALUE_INTEGER_CONVERSION(unsigned long long, "an unsigned 64-bit integer")
#undef ZELVOR_PARAMVALUE_INTEGER_CONVERSION

  ParamValue::operator double() const
  {
    // An integer value is accepted and converted; it may round when its magnitude exceeds 2^53.
    if (valueType() == DOUBLE_VALUE)
    {
      return std::get<DOUBLE_VALUE>(data_);
    }
    if (valueType() == INT_VALUE)
    {
      return static_cast<double>(std::get<INT_VALUE>(data_));
    }
    conversionFailure_("a double");
  }

  // Goes through operator double, so integer values are accepted here too before narrowing to
  // float.
  ParamValue::operator float() const { return static_cast<float>(static_cast<double>(*this)); }

  // Values of different kinds are never equal, so int 1 differs from double 1.0 and a text from a
  // one-element text list. Doubles compare through sameDouble; the other kinds use the variant's
  // own ==.
  bool ParamValue::operator==(const ParamValue& other) const
  {
    if (valueType() != other.valueType())
    {
      return false;
    }
    switch (valueType())
    {
      case DOUBLE_VALUE:
        return sameDouble(std::get<DOUBLE_VALUE>(data_), std::get<DOUBLE_VALUE>(other.data_));
      case DOUBLE_LIST:
      {
        const auto& a = std::get<DOUBLE_LIST>(data_);
        const auto& b = std::get<DOUBLE_LIST>(other.data_);
        if (a.size() != b.size())
        {
          return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i)
        {
          if (!sameDouble(a[i], b[i]))
          {
            return false;
          }
        }
        return true;
      }
      default:
        return data_ == other.data_;
    }
  }

  // Kinds sort by their ValueType index first, so every text sorts before every int and the empty
  // value sorts last. Within doubles, NaN sorts before all numbers and two NaNs are equivalent.
  bool ParamValue::operator<(const ParamValue& other) const
  {
    if (valueType() != other.valueType())
    {
      return valueType() < other.valueType();
    }
    // NaN sorts before every number so that the order stays strict and total.
    auto less = [](double a, double b) {
      if (std::isnan(a) || std::isnan(b))
      {
        return std::isnan(a) && !std::isnan(b);
      }
      return a < b;
    };
    switch (valueType())
    {
      case DOUBLE_VALUE:
        return less(std::get<DOUBLE_VALUE>(data_), std::get<DOUBLE_VALUE>(other.data_));
      case DOUBLE_LIST:
      {
        const auto& a = std::get<DOUBLE_LIST>(data_);
        const auto& b = std::get<DOUBLE_LIST>(other.data_);
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less);
      }
      default:
        // For the same alternative, the variant compares the held values: texts and lists
        // lexicographically, and two empty values as equivalent, so neither is less.
        return data_ < other.data_;
    }
  }

  const std::vector<std::string>& ParamValue::stringList() const
  {
    if (valueType() != STRING_LIST)
    {
      conversionFailure_("a text list");
    }
    return std::get<STRING_LIST>(data_);
  }

  const std::vector<std::int64_t>& ParamValue::intList() const
  {
    if (valueType() != INT_LIST)
    {
      conversionFailure_("an integer list");
    }
    return std::get<INT_LIST>(data_);
  }

  const std::vector<double>& ParamValue::doubleList() const
  {
    if (valueType() != DOUBLE_LIST)
    {
      conversionFailure_("a double list");
    }
    return std::get<DOUBLE_LIST>(data_);
  }

  // Writes doubles in full precision, so the text reads back as the same number.
  std::ostream& operator<<(std::ostream& os, const ParamValue& value) { return os << value.toString(true); }

  const char* valueTypeName(ParamValue::ValueType type) noexcept
  {
    switch (type)
    {
      case ParamValue::STRING_VALUE:
        return "string";
      case ParamValue::INT_VALUE:
        return "int";
      case ParamValue::DOUBLE_VALUE:
        return "double";
      case ParamValue::STRING_LIST:
        return "string list";
      case ParamValue::INT_LIST:
        return "int list";
      case ParamValue::DOUBLE_LIST:
        return "double list";
      case ParamValue::EMPTY_VALUE:
        return "empty";
    }
    // Reached only for a number cast to ValueType that names no enumerator, since the switch above
    // covers all seven kinds.
    return "unknown";
  }
} // namespace Zelvor
