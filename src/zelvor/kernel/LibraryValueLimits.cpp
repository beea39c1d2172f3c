/*
 * Checks library numbers against per-quantity ranges, and texts against byte rules. Each check
 * returns an empty string on success and a readable reason otherwise. parse converts the text to a
 * number and then applies the same range check as problem.
 */
#include <zelvor/kernel/LibraryValueLimits.h>

#include <zelvor/base/StringUtils.h>

#include <cmath>

namespace Zelvor::LibraryValueLimits
{
  namespace
  {
    // The upper bound is always inclusive, lowest_excluded makes the lower bound strict, and
    // integral demands whole numbers.
    struct Range
    {
      double lowest;
      double highest;
      bool lowest_excluded;
      bool integral;
    };

    // Wide enough for any real library, narrow enough that sums and products stay finite.
    Range rangeOf(Quantity quantity)
    {
      switch (quantity)
      {
        case Quantity::MZ: return {0.0, 1e6, true, false};
        case Quantity::INTENSITY: return {0.0, 1e30, false, false};
        case Quantity::RETENTION_TIME: return {-1e7, 1e7, false, false};
        case Quantity::ION_MOBILITY: return {-1e6, 1e6, false, false};
        case Quantity::CHARGE: return {-1000.0, 1000.0, false, true};
        case Quantity::ORDINAL: return {-1.0, 1e6, false, true};
        case Quantity::MASS_SHIFT: return {-1e6, 1e6, false, false};
      }
      // For a value outside the enumeration the range is [0, 0], which admits only 0.
      return {0.0, 0.0, false, false};
    }

    std::string numberText(double value)
    {
      std::string text;
      StringUtils::appendToStr(text, value);
      return text;
    }
  } // namespace

  std::string problem(Quantity quantity, double value)
  {
    // NaN makes every comparison false and would slip past the range checks, so non-finite values
    // are refused first.
    if (!std::isfinite(value)) return "not a finite number";
    const Range range = rangeOf(quantity);
    // MZ 0 fails the strict bound and INTENSITY 0 passes; ORDINAL -2 fails "at least -1".
    if (range.lowest_excluded ? value <= range.lowest : value < range.lowest)
    {
      return std::string("must be ") + (range.lowest_excluded ? "above " : "at least ") + numberText(range.lowest);
    }
    if (value > range.highest) return "must be at most " + numberText(range.highest);
    // Checked after the range, so CHARGE 2.5 is "not an integer" but CHARGE 2000.5 reports the
    // upper bound.
    if (range.integral && value != std::floor(value)) return "not an integer";
    return {};
  }

  std::string parse(Quantity quantity, std::string_view text, double& value)
  {
    // A conversion failure is reported before any range check, and `value` is then not
    // range-checked.
    if (!StringUtils::tryToDouble(text, value)) return "not a number";
    return problem(quantity, value);
  }
  std::string textProblem(std::string_view text)
  {
    const std::size_t bad = StringUtils::firstUncleanTextByte(text);
    if (bad == std::string_view::npos) return {};
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(text[bad]);
    // The byte is shown as two upper-case hex digits and its position counted from 1, so index 4
    // is reported as position 5.
    return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 0xF] + " at position " + std::to_string(bad + 1) +
           " is a control byte or not valid UTF-8 (after '" + StringUtils::shownText(text.substr(0, bad)) + "')";
  }
} // namespace Zelvor::LibraryValueLimits
