// Temporary stand-in until the parameter family lands; replaced by the real DataValue.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Zelvor
{
  // Holds one value of seven kinds in a variant; every integer width is stored as std::int64_t and
  // float as double, so DataValue(3) and DataValue(3L) hold the same alternative and compare
  // equal.
  class DataValue
  {
  public:
    // The enumerators run in a different order from the variant's alternatives, and valueType maps
    // between them, so an enumerator's number is not the variant index.
    enum DataType { STRING_VALUE, INT_VALUE, DOUBLE_VALUE, STRING_LIST, INT_LIST, DOUBLE_LIST, EMPTY_VALUE };
    DataValue() = default;
    DataValue(const char* v) : v_(std::string(v)) {}
    DataValue(const std::string& v) : v_(v) {}
    DataValue(int v) : v_(std::int64_t(v)) {}
    DataValue(unsigned v) : v_(std::int64_t(v)) {}
    DataValue(long v) : v_(std::int64_t(v)) {}
    DataValue(unsigned long v) : v_(std::int64_t(v)) {}
    DataValue(long long v) : v_(std::int64_t(v)) {}
    DataValue(unsigned long long v) : v_(std::int64_t(v)) {}
    DataValue(double v) : v_(v) {}
    DataValue(float v) : v_(double(v)) {}
    // A bool is stored as the text "true" or "false", not as an integer, and toBool compares
    // against that text.
    DataValue(bool v) : v_(std::string(v ? "true" : "false")) {}
    DataValue(const std::vector<std::string>& v) : v_(v) {}
    // An int list is widened to 64-bit items, so it compares equal to the same numbers given as an
    // int64 list.
    DataValue(const std::vector<int>& v) : v_(std::vector<std::int64_t>(v.begin(), v.end())) {}
    DataValue(const std::vector<std::int64_t>& v) : v_(v) {}
    DataValue(const std::vector<double>& v) : v_(v) {}
    DataType valueType() const
    {
      switch (v_.index())
      {
        case 0: return EMPTY_VALUE;
        case 1: return STRING_VALUE;
        case 2: return INT_VALUE;
        case 3: return DOUBLE_VALUE;
        case 4: return STRING_LIST;
        case 5: return INT_LIST;
        // Index 6, the double list, is the only index the default can still receive.
        default: return DOUBLE_LIST;
      }
    }
    bool isEmpty() const { return v_.index() == 0; }
    std::string toString() const;
    // True only for the exact text "true"; the integer 1 or the text "TRUE" gives false.
    bool toBool() const { return toString() == "true"; }
    operator std::string() const { return toString(); }
    operator double() const;
    // The narrower integer conversions all go through the 64-bit one, so a text such as "42" is
    // parsed there first and then cast.
    operator int() const { return int(std::int64_t(*this)); }
    operator unsigned() const { return unsigned(std::int64_t(*this)); }
    operator std::int64_t() const;
    operator std::uint64_t() const { return std::uint64_t(std::int64_t(*this)); }
    std::vector<std::string> toStringList() const;
    std::vector<int> toIntList() const;
    std::vector<double> toDoubleList() const;
    // Variant equality needs the same alternative and equal values: the integer 1 and the double
    // 1.0 differ.
    bool operator==(const DataValue& o) const { return v_ == o.v_; }
    static const DataValue EMPTY;

  private:
    std::variant<std::monostate, std::string, std::int64_t, double, std::vector<std::string>, std::vector<std::int64_t>,
                 std::vector<double>>
      v_;
  };
} // namespace Zelvor
