/*
 * Implements the cell-level operations of the keyed table comparison on Parquet columns: text for
 * reports and TSV dumps, agreement within a numeric tolerance, a total order, and key hashes.
 * Lists recurse into the element column over the row's offset range, and structs recurse into each
 * child column at the same row. `cellsAgree` with unordered lists sorts elements with
 * `compareOrder` before pairing them. `hashCell` routes floating values through `doubleBits`, so
 * NaNs and signed zeros, which `compareOrder` treats as equal, also hash equal.
 */
#include <zelvor/analysis/tablecompare/TableCells.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace Zelvor::TableCells
{
  namespace
  {
    // Uses `std::to_chars`, which gives the shortest text that reads back to the same value for
    // floating types. NaN and infinities are spelled out by hand instead.
    template <class T> std::string numberText(T value)
    {
      // The casts let the same template serve integer types, for which both checks are always
      // false.
      if (std::isnan(static_cast<double>(value))) return "NaN";
      if (std::isinf(static_cast<double>(value))) return value > 0 ? "inf" : "-inf";
      char buffer[64];
      // 64 chars exceed the longest shortest-form output of any of these types, so `ptr` always
      // marks the real end.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
      return std::string(buffer, end);
    }

    // Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays as it is. Only quote,
    // backslash and control bytes are escaped.
    void appendJsonString(std::string& out, std::string_view text)
    {
      out += '"';
      for (const char c : text)
      {
        switch (c)
        {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (static_cast<unsigned char>(c) < 0x20)
            {
              char code[8];
              std::snprintf(code, sizeof code, "\\u%04x", c);
              out += code;
            }
            else out += c;
        }
      }
      out += '"';
    }

    // Canonicalises a double's bits so that values `compareOrder` calls equal give one key: all
    // NaN payloads map to one pattern.
    std::uint64_t doubleBits(double value)
    {
      if (std::isnan(value)) return 0x7ff8000000000000ULL;
      // -0.0 == 0.0 is true, so the assignment clears the sign bit of a negative zero.
      if (value == 0.0) value = 0.0; // -0 and 0 are one key
      std::uint64_t bits;
      // `memcpy` reinterprets the bytes without breaking aliasing rules.
      std::memcpy(&bits, &value, sizeof bits);
      return bits;
    }
  } // namespace

  // Bool gives 0 or 1. Int64 values beyond 2^53 lose precision here, which is why callers compare
  // Int64 exactly before using this.
  double numberAt(const ParquetColumn& column, std::size_t row)
  {
    switch (column.type())
    {
      case ParquetType::Int32: return column.values<std::int32_t>()[row];
      case ParquetType::Int64: return static_cast<double>(column.values<std::int64_t>()[row]);
      case ParquetType::Float: return column.values<float>()[row];
      case ParquetType::Double: return column.values<double>()[row];
      case ParquetType::Bool: return column.values<std::uint8_t>()[row];
      default: return std::numeric_limits<double>::quiet_NaN();
    }
  }

  // Types compared without nullability and without the name of list elements (writers differ there).
  bool sameType(const ParquetField& a, const ParquetField& b)
  {
    // Only struct children must match by name and position; list children are compared by type
    // alone.
    if (a.type != b.type || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
    {
      if (a.type == ParquetType::Struct && a.children[i].name != b.children[i].name) return false;
      if (!sameType(a.children[i], b.children[i])) return false;
    }
    return true;
  }

  std::string typeText(const ParquetField& field)
  {
    switch (field.type)
    {
      // Recurses, so a list of structs prints as list<struct<name: type, ...>> with the leaf names
      // coming from `parquetTypeName`.
      case ParquetType::List: return "list<" + typeText(field.element()) + ">";
      case ParquetType::Struct:
      {
        std::string text = "struct<";
        for (std::size_t i = 0; i < field.children.size(); ++i)
        {
          if (i > 0) text += ", ";
          text += field.children[i].name + ": " + typeText(field.children[i]);
        }
        return text + ">";
      }
      default: return parquetTypeName(field.type);
    }
  }

  // A cell as text; lists and structs as JSON.
  void appendCell(std::string& out, const ParquetColumn& column, std::size_t row, TextStyle style, bool nested)
  {
    if (column.isNull(row))
    {
      // Inside JSON a null must be written; a top-level TSV null stays an empty field.
      if (nested || style == TextStyle::Report) out += "null";
      return;
    }
    switch (column.type())
    {
      case ParquetType::Bool: out += column.values<std::uint8_t>()[row] ? "true" : "false"; return;
      case ParquetType::Int32: out += numberText(column.values<std::int32_t>()[row]); return;
      case ParquetType::Int64: out += numberText(column.values<std::int64_t>()[row]); return;
      case ParquetType::Float:
      {
        const float v = column.values<float>()[row];
        // JSON has no NaN or infinity literals, so nested non-finite values are quoted, for
        // example "NaN". A top-level cell writes them bare.
        out += (nested && !std::isfinite(v)) ? "\"" + numberText(v) + "\"" : numberText(v);
        return;
      }
      case ParquetType::Double:
      {
        const double v = column.values<double>()[row];
        out += (nested && !std::isfinite(v)) ? "\"" + numberText(v) + "\"" : numberText(v);
        return;
      }
      case ParquetType::String:
      {
        const auto text = column.stringAt(row);
        // Nested strings always use JSON escaping, whatever the style. Report style quotes without
        // escaping.
        if (nested) appendJsonString(out, text);
        else if (style == TextStyle::Report) out.append("'").append(text).append("'");
        else
        {
          // TSV escaping keeps a value from splitting a field or a row. Backslash is escaped too,
          // so every escape reads back unambiguously.
          for (const char c : text)
          {
            switch (c)
            {
              case '\t': out += "\\t"; break;
              case '\n': out += "\\n"; break;
              case '\r': out += "\\r"; break;
              case '\\': out += "\\\\"; break;
              default: out += c;
            }
          }
        }
        return;
      }
      case ParquetType::List:
      {
        out += '[';
        // The offsets hold one more entry than there are rows, and row r's elements are
        // [offsets[r], offsets[r+1]). For example, with offsets {0,2,2,5}, row 1 prints [] and row
        // 2 prints elements 2 to 4.
        const auto begin = static_cast<std::size_t>(column.offsets()[row]);
        const auto end = static_cast<std::size_t>(column.offsets()[row + 1]);
        for (std::size_t i = begin; i < end; ++i)
        {
          if (i > begin) out += ',';
          appendCell(out, column.elements(), i, style, true);
        }
        out += ']';
        return;
      }
      case ParquetType::Struct:
      {
        out += '{';
        // Every child column is indexed by the same row as the struct itself.
        for (std::size_t i = 0; i < column.childCount(); ++i)
        {
          if (i > 0) out += ',';
          appendJsonString(out, column.child(i).name());
          out += ':';
          appendCell(out, column.child(i), row, style, true);
        }
        out += '}';
        return;
      }
    }
  }

  std::string cellText(const ParquetColumn& column, std::size_t row, TextStyle style)
  {
    std::string out;
    appendCell(out, column, row, style, false);
    return out;
  }

  // ---- agreement of values ---------------------------------------------------------------

  // Two different numbers: within tolerance by ratio or by absolute difference.
  bool numbersAgree(double a, double b, const Tolerance& tolerance, Observed& observed)
  {
    // Equal values, infinities included, return before `observed` is touched, so only differing
    // pairs raise the maxima.
    if (a == b) return true;
    const bool nan_a = std::isnan(a), nan_b = std::isnan(b);
    // NaN agrees only with NaN.
    if (nan_a || nan_b) return nan_a && nan_b;
    const double diff = std::fabs(a - b);
    double ratio = std::numeric_limits<double>::infinity();
    // A ratio exists only for strictly same-signed values. With a zero or opposite signs it stays
    // infinite, so only `absdiff` can accept the pair, and `max_ratio` becomes infinite.
    if ((a > 0 && b > 0) || (a < 0 && b < 0))
    {
      const double x = std::fabs(a), y = std::fabs(b);
      ratio = std::max(x, y) / std::min(x, y);
    }
    if (!std::isnan(diff)) observed.max_absdiff = std::max(observed.max_absdiff, diff);
    if (!std::isnan(ratio)) observed.max_ratio = std::max(observed.max_ratio, ratio);
    // For example, a=2 and b=3 give diff 1 and ratio 1.5; the default tolerance (ratio 1, absdiff
    // 0) rejects them.
    return diff <= tolerance.absdiff || ratio <= tolerance.ratio;
  }

  bool cellsAgree(const ParquetColumn& a, std::size_t ra, const ParquetColumn& b, std::size_t rb, const Tolerance& tolerance,
                  Observed& observed)
  {
    const bool null_a = a.isNull(ra), null_b = b.isNull(rb);
    // A null agrees only with a null.
    if (null_a || null_b) return null_a && null_b;
    switch (a.type())
    {
      case ParquetType::Bool: return a.values<std::uint8_t>()[ra] == b.values<std::uint8_t>()[rb];
      case ParquetType::Int32:
        // An exact integer comparison comes first, so only differing values go through the
        // tolerance as doubles.
        if (a.values<std::int32_t>()[ra] == b.values<std::int32_t>()[rb]) return true;
        return numbersAgree(numberAt(a, ra), numberAt(b, rb), tolerance, observed);
      case ParquetType::Int64:
        if (a.values<std::int64_t>()[ra] == b.values<std::int64_t>()[rb]) return true;
        return numbersAgree(numberAt(a, ra), numberAt(b, rb), tolerance, observed);
      case ParquetType::Float:
      case ParquetType::Double: return numbersAgree(numberAt(a, ra), numberAt(b, rb), tolerance, observed);
      case ParquetType::String: return a.stringAt(ra) == b.stringAt(rb);
      case ParquetType::List:
      {
        const auto begin_a = static_cast<std::size_t>(a.offsets()[ra]), size_a = a.listSize(ra);
        const auto begin_b = static_cast<std::size_t>(b.offsets()[rb]), size_b = b.listSize(rb);
        // Lists of different lengths never agree, even when unordered.
        if (size_a != size_b) return false;
        const ParquetColumn& ea = a.elements();
        const ParquetColumn& eb = b.elements();
        if (!tolerance.unordered_lists)
        {
          for (std::size_t i = 0; i < size_a; ++i)
          {
            if (!cellsAgree(ea, begin_a + i, eb, begin_b + i, tolerance, observed)) return false;
          }
          return true;
        }
        // Multisets: sort both sides by value, then compare pairwise.
        std::vector<std::size_t> ia(size_a), ib(size_b);
        for (std::size_t i = 0; i < size_a; ++i) ia[i] = begin_a + i;
        for (std::size_t i = 0; i < size_b; ++i) ib[i] = begin_b + i;
        // After both sides are sorted by `compareOrder`, the i-th smallest elements are paired. So
        // [3,1] and [1,3] agree, and the tolerance then applies to each pair.
        std::sort(ia.begin(), ia.end(), [&](std::size_t x, std::size_t y) { return compareOrder(ea, x, ea, y) < 0; });
        std::sort(ib.begin(), ib.end(), [&](std::size_t x, std::size_t y) { return compareOrder(eb, x, eb, y) < 0; });
        for (std::size_t i = 0; i < size_a; ++i)
        {
          if (!cellsAgree(ea, ia[i], eb, ib[i], tolerance, observed)) return false;
        }
        return true;
      }
      case ParquetType::Struct:
        // Children are paired by position; `sameType` is what ties their names together.
        for (std::size_t i = 0; i < a.childCount(); ++i)
        {
          if (!cellsAgree(a.child(i), ra, b.child(i), rb, tolerance, observed)) return false;
        }
        return true;
    }
    // Reached only for types outside the cases above, which never agree.
    return false;
  }

  // Total order of cells of one type: nulls first, numbers numerically (NaN last), text bytewise,
  // lists and structs lexicographically.
  int compareOrder(const ParquetColumn& a, std::size_t ra, const ParquetColumn& b, std::size_t rb)
  {
    const bool null_a = a.isNull(ra), null_b = b.isNull(rb);
    // A null sorts before any value, and two nulls are equal.
    if (null_a || null_b) return null_a == null_b ? 0 : (null_a ? -1 : 1);
    switch (a.type())
    {
      case ParquetType::Int64:
      {
        // Int64 values are kept as integers so the order stays exact beyond 2^53.
        const auto x = a.values<std::int64_t>()[ra], y = b.values<std::int64_t>()[rb];
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      case ParquetType::Bool:
      case ParquetType::Int32:
      case ParquetType::Float:
      case ParquetType::Double:
      {
        const double x = numberAt(a, ra), y = numberAt(b, rb);
        const bool nx = std::isnan(x), ny = std::isnan(y);
        // NaN sorts after every number and equals NaN, which keeps the order strict-weak for
        // `std::sort`.
        if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      case ParquetType::String:
      {
        const int c = a.stringAt(ra).compare(b.stringAt(rb));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      case ParquetType::List:
      {
        const auto begin_a = static_cast<std::size_t>(a.offsets()[ra]), size_a = a.listSize(ra);
        const auto begin_b = static_cast<std::size_t>(b.offsets()[rb]), size_b = b.listSize(rb);
        // Lexicographic order: a proper prefix sorts first, so [1,2] sorts before [1,2,0].
        for (std::size_t i = 0; i < std::min(size_a, size_b); ++i)
        {
          if (const int c = compareOrder(a.elements(), begin_a + i, b.elements(), begin_b + i)) return c;
        }
        return size_a < size_b ? -1 : (size_a > size_b ? 1 : 0);
      }
      case ParquetType::Struct:
        for (std::size_t i = 0; i < a.childCount(); ++i)
        {
          if (const int c = compareOrder(a.child(i), ra, b.child(i), rb)) return c;
        }
        return 0;
    }
    return 0;
  }

  // ---- key hashing -----------------------------------------------------------------------

  std::uint64_t mix(std::uint64_t h, std::uint64_t v)
  {
    // Folds `v` into the running hash and then scrambles the bits with xor-shifts and a multiply.
    // Order matters, so [1,2] and [2,1] hash differently, matching `compareOrder`.
    std::uint64_t x = h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ULL;
    x ^= x >> 27;
    return x;
  }

  std::uint64_t hashCell(const ParquetColumn& column, std::size_t row)
  {
    if (column.isNull(row)) return 0x5bd1e995ULL;
    switch (column.type())
    {
      // false hashes to 1 and true to 2.
      case ParquetType::Bool: return column.values<std::uint8_t>()[row] + 1;
      // The value is sign-extended, so Int32 -1 becomes 0xffffffffffffffff.
      case ParquetType::Int32: return static_cast<std::uint64_t>(column.values<std::int32_t>()[row]);
      case ParquetType::Int64: return static_cast<std::uint64_t>(column.values<std::int64_t>()[row]);
      case ParquetType::Float:
      // Float widens to double exactly, and `doubleBits` merges NaNs and signed zeros as
      // `compareOrder` does.
      case ParquetType::Double: return doubleBits(numberAt(column, row));
      case ParquetType::String: return std::hash<std::string_view>{}(column.stringAt(row));
      case ParquetType::List:
      {
        // Seeding with the length makes lists whose elements hash alike differ by size.
        std::uint64_t h = column.listSize(row);
        const auto begin = static_cast<std::size_t>(column.offsets()[row]);
        for (std::size_t i = 0; i < column.listSize(row); ++i) h = mix(h, hashCell(column.elements(), begin + i));
        return h;
      }
      case ParquetType::Struct:
      {
        std::uint64_t h = 17;
        for (std::size_t i = 0; i < column.childCount(); ++i) h = mix(h, hashCell(column.child(i), row));
        return h;
      }
    }
    // Types outside the cases above all hash to 0.
    return 0;
  }
} // namespace Zelvor::TableCells
