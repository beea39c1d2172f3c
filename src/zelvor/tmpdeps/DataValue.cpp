/*
 * Converts a value held in one std::variant (empty, text, 64-bit integer, double, or a list of
 * text, integers or doubles) into text, numbers and lists. Each converter switches on the
 * variant's index, which follows the order of alternatives declared in the header: 0 is empty, 1
 * to 3 are the single values and 4 to 6 are the lists. Doubles are written by std::to_chars, and
 * list text joins its items with ", " inside brackets.
 */
#include <zelvor/tmpdeps/DataValue.h>

#include <charconv>
#include <sstream>

namespace Zelvor
{
  // The shared empty value that reference-returning lookups give for a missing key, so they need
  // no temporary.
  const DataValue DataValue::EMPTY;
  namespace
  {
    std::string num(double d)
    {
      char b[64];
      // to_chars with no precision argument writes the shortest text that reads back as the same
      // double, e.g. 0.1 gives "0.1"; 64 bytes hold any such form.
      auto [e, ec] = std::to_chars(b, b + 64, d);
      return std::string(b, e);
    }
  }
  std::string DataValue::toString() const
  {
    switch (v_.index())
    {
      case 0: return "";
      case 1: return std::get<1>(v_);
      case 2: return std::to_string(std::get<2>(v_));
      case 3: return num(std::get<3>(v_));
      default: break;
    }
    // Only the list alternatives reach here; e.g. the integer list {1, 2} gives "[1, 2]" and an
    // empty list gives "[]".
    std::string s = "[";
    bool first = true;
    // sep puts ", " before every item except the first, because first is cleared after the first
    // call.
    auto sep = [&] { if (!first) s += ", "; first = false; };
    if (v_.index() == 4) for (auto& x : std::get<4>(v_)) { sep(); s += x; }
    if (v_.index() == 5) for (auto& x : std::get<5>(v_)) { sep(); s += std::to_string(x); }
    if (v_.index() == 6) for (auto& x : std::get<6>(v_)) { sep(); s += num(x); }
    return s + "]";
  }
  DataValue::operator double() const
  {
    if (v_.index() == 3) return std::get<3>(v_);
    if (v_.index() == 2) return double(std::get<2>(v_));
    if (v_.index() == 1) return std::stod(std::get<1>(v_));
    // Empty values and all list values give 0.0.
    return 0.0;
  }
  DataValue::operator std::int64_t() const
  {
    if (v_.index() == 2) return std::get<2>(v_);
    if (v_.index() == 3) return std::int64_t(std::get<3>(v_));
    if (v_.index() == 1) return std::stoll(std::get<1>(v_));
    return 0;
  }
  std::vector<std::string> DataValue::toStringList() const
  {
    // A string list is returned as is, integer and double lists are turned into text item by item,
    // and a single string becomes a one-item list; every other value gives an empty list.
    if (v_.index() == 4) return std::get<4>(v_);
    std::vector<std::string> r;
    if (v_.index() == 5) for (auto x : std::get<5>(v_)) r.push_back(std::to_string(x));
    if (v_.index() == 6) for (auto x : std::get<6>(v_)) r.push_back(num(x));
    if (v_.index() == 1) r.push_back(std::get<1>(v_));
    return r;
  }
  std::vector<int> DataValue::toIntList() const
  {
    std::vector<int> r;
    // Only an integer list converts, each item cast to int; every other alternative, a double list
    // included, gives an empty list.
    if (v_.index() == 5) for (auto x : std::get<5>(v_)) r.push_back(int(x));
    return r;
  }
  std::vector<double> DataValue::toDoubleList() const
  {
    // A double list is returned as is and an integer list is widened item by item; anything else
    // gives an empty list.
    if (v_.index() == 6) return std::get<6>(v_);
    std::vector<double> r;
    if (v_.index() == 5) for (auto x : std::get<5>(v_)) r.push_back(double(x));
    return r;
  }
} // namespace Zelvor
