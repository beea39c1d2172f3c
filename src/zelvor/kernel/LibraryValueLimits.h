// The values a transition library may hold. The library readers check every value as they read
// it, so a non-finite or absurd number, or a text no output could carry, is refused with its place
// in the file instead of reaching extraction, scoring and the result tables.
#pragma once

#include <string>
#include <string_view>

namespace Zelvor::LibraryValueLimits
{
  enum class Quantity
  {
    MZ,             // precursor or product m/z: above 0
    INTENSITY,      // library intensity: 0 or more
    RETENTION_TIME, // normalised or absolute; may be negative
    ION_MOBILITY,   // negative means none
    CHARGE,         // integer; 0 means unknown, negative for negative mode
    ORDINAL,        // fragment series number; -1 means unknown
    MASS_SHIFT      // modification mass difference; may be negative
  };

  // Empty when `value` is acceptable for the quantity, otherwise the reason it is not
  // ("not a finite number", "must be above 0", ...).
  std::string problem(Quantity quantity, double value);

  // Reads a number; returns the reason the text is refused (empty on success). Integral
  // quantities refuse fractions.
  std::string parse(Quantity quantity, std::string_view text, double& value);

  // Empty when `text` is UTF-8 without control bytes (what the Parquet and TSV outputs carry),
  // otherwise the first offending byte, its position and the text before it.
  std::string textProblem(std::string_view text);
} // namespace Zelvor::LibraryValueLimits
