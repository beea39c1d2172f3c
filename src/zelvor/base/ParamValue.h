// One typed parameter value: empty, text, integer (64-bit), double, or a list of texts,
// integers or doubles. Conversions to a C++ type throw Exception::ConversionError when
// the value holds another kind.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace Zelvor
{
  class ParamValue
  {
  public:
    enum ValueType : unsigned char
    {
      STRING_VALUE,
      INT_VALUE,
      DOUBLE_VALUE,
      STRING_LIST,
      INT_LIST,
      DOUBLE_LIST,
      EMPTY_VALUE
    };

    // The shared empty value.
    static const ParamValue EMPTY;

    ParamValue() = default;
    ParamValue(const char* text);
    ParamValue(const std::string& text);
    ParamValue(std::string&& text);
    ParamValue(std::string_view text);
    // A yes/no setting: the text "true" or "false".
    ParamValue(bool flag);
    ParamValue(int value);
    ParamValue(long value);
    ParamValue(long long value);
    // Values above the 64-bit signed range throw ConversionError.
    ParamValue(unsigned int value);
    ParamValue(unsigned long value);
    ParamValue(unsigned long long value);
    ParamValue(float value);
    ParamValue(double value);
    ParamValue(const std::vector<std::string>& texts);
    ParamValue(std::vector<std::string>&& texts);
    ParamValue(const std::vector<int>& values);
    ParamValue(const std::vector<long>& values);
    ParamValue(const std::vector<long long>& values);
    ParamValue(const std::vector<float>& values);
    ParamValue(const std::vector<double>& values);
    ParamValue(std::vector<double>&& values);

    ParamValue(const ParamValue&) = default;
    ParamValue(ParamValue&&) noexcept = default;
    ParamValue& operator=(const ParamValue&) = default;
    ParamValue& operator=(ParamValue&&) noexcept = default;
    ~ParamValue() = default;

    ValueType valueType() const noexcept { return static_cast<ValueType>(data_.index()); }
    bool isEmpty() const noexcept { return valueType() == EMPTY_VALUE; }
    // Number of elements of a list; 1 for a scalar; 0 for the empty value.
    std::size_t size() const noexcept;

    // Text form of any kind. Doubles: full_precision gives the shortest text that reads back
    // exactly ("nan", "inf", "-inf" for the special values), otherwise 6 significant digits.
    // Lists: "[a, b, c]" ("[]" when empty). Empty value: "".
    std::string toString(bool full_precision = true) const;

    // "true" / "false" texts only.
    bool toBool() const;

    // Explicit converters.
    // Text: a text value. Any kind as text list: a list as texts, a scalar as a one-element
    // list, the empty value as an empty list.
    const std::string& toText() const;
    std::vector<std::string> toStringVector() const;
    // Integer list (each element must fit the 32-bit range for toIntVector).
    std::vector<int> toIntVector() const;
    std::vector<std::int64_t> toInt64Vector() const;
    // Double list; an integer list is converted element by element.
    std::vector<double> toDoubleVector() const;

    // Scalar conversions. Integers must hold an integer that fits the target type;
    // doubles accept a double or an integer value.
    operator std::string() const;
    operator int() const;
    operator unsigned int() const;
    operator long() const;
    operator unsigned long() const;
    operator long long() const;
    operator unsigned long long() const;
    operator double() const;
    operator float() const;
    operator std::vector<std::string>() const { return toStringVector(); }
    operator std::vector<int>() const { return toIntVector(); }
    operator std::vector<double>() const { return toDoubleVector(); }

    // Same kind and same content; NaN equals NaN so that stored files compare equal.
    bool operator==(const ParamValue& other) const;
    bool operator!=(const ParamValue& other) const { return !(*this == other); }
    // A total order (by kind, then content) for sorted containers.
    bool operator<(const ParamValue& other) const;

    // Direct access for readers that already know the kind (no checks beyond the kind).
    const std::vector<std::string>& stringList() const;
    const std::vector<std::int64_t>& intList() const;
    const std::vector<double>& doubleList() const;

  private:
    // Alternative order mirrors ValueType.
    using Storage = std::variant<std::string, std::int64_t, double, std::vector<std::string>, std::vector<std::int64_t>,
                                 std::vector<double>, std::monostate>;
    Storage data_{std::monostate{}};

    [[noreturn]] void conversionFailure_(const char* target) const;
    std::int64_t integer_(const char* target) const;
  };

  // The text form in full precision.
  std::ostream& operator<<(std::ostream& os, const ParamValue& value);

  // Name of a kind: "string", "int", "double", "string list", "int list", "double list", "empty".
  const char* valueTypeName(ParamValue::ValueType type) noexcept;
} // namespace Zelvor
