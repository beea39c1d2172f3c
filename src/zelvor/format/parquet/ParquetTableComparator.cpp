/*
 * Compares two Parquet files by schema, by rows and by values, checks one file against a QPX view,
 * and dumps a file as sorted TSV. compare() matches columns by name, then pairs rows either by
 * position or by a primary key, hashing the key columns of both tables. It splits those pairs
 * along the first file's row groups and compares each value column on worker threads. Every
 * difference goes through a Listing, which lists lines up to a cap and counts the rest in
 * not_listed. One family of cell helpers gives the equality, ordering, hashing and text used alike
 * by key matching, tolerance checks, reports and the TSV writer.
 */
#include <zelvor/format/parquet/ParquetTableComparator.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/qpx/QPXSchema.h>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <parquet/arrow/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <thread>
#include <unordered_set>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // ---- cell access -----------------------------------------------------------------------


    double numberAt(const ParquetColumn& column, std::size_t row)
    {
      // Reads a cell as a double for tolerance arithmetic and ordering. Bool gives 0 or 1, and
      // Int64 can lose precision above 2^53. Any other type, such as String, list or struct,
      // yields NaN.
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
      // Nullability is never compared. A type or child-count mismatch fails before the loop, so
      // indexing children of both fields stays in bounds.
      if (a.type != b.type || a.children.size() != b.children.size()) return false;
      for (std::size_t i = 0; i < a.children.size(); ++i)
      {
        // Only struct children must agree by name. A list's single child is its element field,
        // whose name is skipped here.
        if (a.type == ParquetType::Struct && a.children[i].name != b.children[i].name) return false;
        if (!sameType(a.children[i], b.children[i])) return false;
      }
      return true;
    }

    // Renders a type for schema messages. For example, a list of structs with one field x prints
    // as list<struct<x: T>>, where T is parquetTypeName of x's type.
    std::string typeText(const ParquetField& field)
    {
      switch (field.type)
      {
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

    template <class T> std::string numberText(T value)
    {
      // Non-finite values get the fixed spellings NaN, inf and -inf. The casts let the same
      // template take integers, which never enter these branches.
      if (std::isnan(static_cast<double>(value))) return "NaN";
      if (std::isinf(static_cast<double>(value))) return value > 0 ? "inf" : "-inf";
      char buffer[64];
      // to_chars without a format gives the shortest text that reads back to the same value, so
      // 0.1f prints as 0.1. The 64-byte buffer holds any such number.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
      return std::string(buffer, end);
    }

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

    // Style applies to top-level cells only; cells inside lists and structs are always written as
    // JSON.
    enum class TextStyle
    {
      Report, // strings in single quotes, null as "null"
      Tsv     // strings escaped for TSV, null as an empty field
    };

    // A cell as text; lists and structs as JSON.
    void appendCell(std::string& out, const ParquetColumn& column, std::size_t row, TextStyle style, bool nested)
    {
      // A top-level null in TSV style is an empty field. Inside a list or struct it must be the
      // literal null so the JSON stays valid.
      if (column.isNull(row))
      {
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
          // Inside JSON a non-finite number becomes a quoted string such as "NaN", since bare NaN
          // or inf is not JSON. At top level it stays unquoted.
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
          // Report strings are single-quoted without escaping. TSV strings escape tab, newline,
          // carriage return and backslash, so each row stays on one line with the right number of
          // fields.
          if (nested) appendJsonString(out, text);
          else if (style == TextStyle::Report) out.append("'").append(text).append("'");
          else
          {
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
          // offsets holds one more entry than there are rows, and row r spans elements
          // [offsets[r], offsets[r+1]). For example, offsets 0, 2, 5 make row 1 the elements 2 to
          // 4.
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
          // A struct becomes a JSON object keyed by child name in child order. Each child column
          // is read at the same row as the struct.
          out += '{';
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

    // Report style is the default, the form used in difference lines and key texts.
    std::string cellText(const ParquetColumn& column, std::size_t row, TextStyle style = TextStyle::Report)
    {
      std::string out;
      appendCell(out, column, row, style, false);
      return out;
    }

    // ---- agreement of values ---------------------------------------------------------------

    struct Tolerance
    {
      // The defaults of ratio 1.0 and absdiff 0 accept only equal numbers. Two different same-sign
      // numbers always have a ratio above 1 and a difference above 0.
      double ratio = 1.0;
      double absdiff = 0.0;
      // When set, each list is treated as a multiset: element order is ignored, but lengths and
      // multiplicities still count.
      bool unordered_lists = false;
    };

    struct Observed
    {
      // Holds the largest ratio and absolute difference seen among unequal number pairs, including
      // pairs within tolerance. The starting values are those of equal numbers.
      double max_ratio = 1.0;
      double max_absdiff = 0.0;
    };

    // Two different numbers: within tolerance by ratio or by absolute difference.
    bool numbersAgree(double a, double b, const Tolerance& tolerance, Observed& observed)
    {
      // Equal values, including equal infinities, agree without touching the observed maxima.
      if (a == b) return true;
      const bool nan_a = std::isnan(a), nan_b = std::isnan(b);
      // NaN agrees only with NaN, and such a pair is never recorded.
      if (nan_a || nan_b) return nan_a && nan_b;
      const double diff = std::fabs(a - b);
      double ratio = std::numeric_limits<double>::infinity();
      // A ratio exists only for two nonzero numbers of one sign; with a zero or opposite signs it
      // stays infinite, so only absdiff can accept the pair. For example, 100 vs 101 gives ratio
      // 1.01 and diff 1, which ratio 1.05 or absdiff 1 accepts, while 0 vs 1e-9 needs absdiff of
      // at least 1e-9.
      if ((a > 0 && b > 0) || (a < 0 && b < 0))
      {
        const double x = std::fabs(a), y = std::fabs(b);
        ratio = std::max(x, y) / std::min(x, y);
      }
      // The maxima are updated before the tolerance test, so they report the largest deviation
      // even when every pair passed.
      if (!std::isnan(diff)) observed.max_absdiff = std::max(observed.max_absdiff, diff);
      if (!std::isnan(ratio)) observed.max_ratio = std::max(observed.max_ratio, ratio);
      return diff <= tolerance.absdiff || ratio <= tolerance.ratio;
    }

    // Declared ahead because cellsAgree sorts list elements with it in unordered mode.
    int compareOrder(const ParquetColumn& a, std::size_t ra, const ParquetColumn& b, std::size_t rb);

    bool cellsAgree(const ParquetColumn& a, std::size_t ra, const ParquetColumn& b, std::size_t rb, const Tolerance& tolerance,
                    Observed& observed)
    {
      const bool null_a = a.isNull(ra), null_b = b.isNull(rb);
      // Null agrees only with null, at every nesting level.
      if (null_a || null_b) return null_a && null_b;
      switch (a.type())
      {
        case ParquetType::Bool: return a.values<std::uint8_t>()[ra] == b.values<std::uint8_t>()[rb];
        // Exact integer equality is tried first, so equal values skip the conversion. Unequal
        // integers are judged through doubles with the same tolerance as floating-point values.
        case ParquetType::Int32:
          if (a.values<std::int32_t>()[ra] == b.values<std::int32_t>()[rb]) return true;
          return numbersAgree(numberAt(a, ra), numberAt(b, rb), tolerance, observed);
        case ParquetType::Int64:
          if (a.values<std::int64_t>()[ra] == b.values<std::int64_t>()[rb]) return true;
          return numbersAgree(numberAt(a, ra), numberAt(b, rb), tolerance, observed);
        case ParquetType::Float:
        case ParquetType::Double: return numbersAgree(numberAt(a, ra), numberAt(b, rb), tolerance, observed);
        // Strings and booleans must match exactly; tolerance never applies to them.
        case ParquetType::String: return a.stringAt(ra) == b.stringAt(rb);
        case ParquetType::List:
        {
          const auto begin_a = static_cast<std::size_t>(a.offsets()[ra]), size_a = a.listSize(ra);
          const auto begin_b = static_cast<std::size_t>(b.offsets()[rb]), size_b = b.listSize(rb);
          // Lists of different lengths never agree, even as multisets.
          if (size_a != size_b) return false;
          const ParquetColumn& ea = a.elements();
          const ParquetColumn& eb = b.elements();
          // In order, element i of one list pairs with element i of the other, recursing so that
          // nested lists and structs use the same tolerance.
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
          // Each side is sorted by its own elements' total order, so [3,1,2] and [2,3,1] both
          // yield indices of 1, 2, 3. Elements at the same sorted position are then checked with
          // the tolerance.
          std::sort(ia.begin(), ia.end(), [&](std::size_t x, std::size_t y) { return compareOrder(ea, x, ea, y) < 0; });
          std::sort(ib.begin(), ib.end(), [&](std::size_t x, std::size_t y) { return compareOrder(eb, x, eb, y) < 0; });
          for (std::size_t i = 0; i < size_a; ++i)
          {
            if (!cellsAgree(ea, ia[i], eb, ib[i], tolerance, observed)) return false;
          }
          return true;
        }
        case ParquetType::Struct:
          // Struct children pair up by index; the columns compared here passed sameType, so their
          // child counts and names match.
          for (std::size_t i = 0; i < a.childCount(); ++i)
          {
            if (!cellsAgree(a.child(i), ra, b.child(i), rb, tolerance, observed)) return false;
          }
          return true;
      }
      // Reached only for a type outside the cases above; such cells count as different.
      return false;
    }

    // Total order of cells of one type: nulls first, numbers numerically (NaN last), text bytewise,
    // lists and structs lexicographically.
    int compareOrder(const ParquetColumn& a, std::size_t ra, const ParquetColumn& b, std::size_t rb)
    {
      const bool null_a = a.isNull(ra), null_b = b.isNull(rb);
      // Nulls sort before every value, and two nulls are equal.
      if (null_a || null_b) return null_a == null_b ? 0 : (null_a ? -1 : 1);
      switch (a.type())
      {
        // Int64 is compared as integers rather than through double, so values above 2^53 that
        // differ by one still order apart and stay distinct keys.
        case ParquetType::Int64:
        {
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
          // NaN sorts after every number and equals NaN, which keeps a strict weak order for
          // std::sort. -0 and 0 compare equal here.
          if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
          return x < y ? -1 : (x > y ? 1 : 0);
        }
        case ParquetType::String:
        {
          // Bytewise comparison in which a shorter prefix comes first; the result is reduced to
          // -1, 0 or 1.
          const int c = a.stringAt(ra).compare(b.stringAt(rb));
          return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case ParquetType::List:
        {
          const auto begin_a = static_cast<std::size_t>(a.offsets()[ra]), size_a = a.listSize(ra);
          const auto begin_b = static_cast<std::size_t>(b.offsets()[rb]), size_b = b.listSize(rb);
          // Lexicographic: the first differing element decides, otherwise the shorter list comes
          // first. For example, [1,2] < [1,2,0] < [1,3].
          for (std::size_t i = 0; i < std::min(size_a, size_b); ++i)
          {
            if (const int c = compareOrder(a.elements(), begin_a + i, b.elements(), begin_b + i)) return c;
          }
          return size_a < size_b ? -1 : (size_a > size_b ? 1 : 0);
        }
        case ParquetType::Struct:
          // Children decide in index order, like the columns of a composite key.
          for (std::size_t i = 0; i < a.childCount(); ++i)
          {
            if (const int c = compareOrder(a.child(i), ra, b.child(i), rb)) return c;
          }
          return 0;
      }
      return 0;
    }

    // ---- key hashing -----------------------------------------------------------------------

    inline std::uint64_t mix(std::uint64_t h, std::uint64_t v)
    {
      // Folds one value into a running hash and scrambles the bits with shifts and a multiply. Row
      // hashes therefore depend on the order of key columns, and nearby keys spread across the
      // slot table.
      std::uint64_t x = h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
      x ^= x >> 31;
      x *= 0x7fb5d329728ea185ULL;
      x ^= x >> 27;
      return x;
    }

    std::uint64_t doubleBits(double value)
    {
      // Every NaN maps to one bit pattern and -0 maps to 0, matching compareOrder, which treats
      // these as equal. Without this, equal keys could hash apart and never be matched.
      if (std::isnan(value)) return 0x7ff8000000000000ULL;
      if (value == 0.0) value = 0.0; // -0 and 0 are one key
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      return bits;
    }

    std::uint64_t hashCell(const ParquetColumn& column, std::size_t row)
    {
      // A null gets a fixed hash, Bool gives 1 or 2, and integers hash by value. Float is widened
      // to double first, so Float and Double take the same path.
      if (column.isNull(row)) return 0x5bd1e995ULL;
      switch (column.type())
      {
        case ParquetType::Bool: return column.values<std::uint8_t>()[row] + 1;
        case ParquetType::Int32: return static_cast<std::uint64_t>(column.values<std::int32_t>()[row]);
        case ParquetType::Int64: return static_cast<std::uint64_t>(column.values<std::int64_t>()[row]);
        case ParquetType::Float:
        case ParquetType::Double: return doubleBits(numberAt(column, row));
        case ParquetType::String: return std::hash<std::string_view>{}(column.stringAt(row));
        case ParquetType::List:
        {
          // A list starts from its length and mixes in each element's hash, so [] and [null]
          // differ. A struct starts from a fixed seed and mixes each child in order.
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
      return 0;
    }

    // Folds one key column into the row hashes, column-wise.
    void hashColumn(const ParquetColumn& column, std::vector<std::uint64_t>& hashes)
    {
      // The fast paths must produce the same hash per row as hashCell: mix with the int64 value,
      // or with std::hash of the text. One table's key column may take a fast path while the
      // other's, having a validity buffer, takes the general loop, and equal keys must still hash
      // alike.
      const std::size_t rows = column.size();
      // The fast paths run only for a column without a validity buffer, so they read values
      // without isNull checks.
      if (column.validity().empty())
      {
        if (column.type() == ParquetType::Int64)
        {
          const auto& values = column.values<std::int64_t>();
          for (std::size_t r = 0; r < rows; ++r) hashes[r] = mix(hashes[r], static_cast<std::uint64_t>(values[r]));
          return;
        }
        if (column.type() == ParquetType::String)
        {
          const auto& offsets = column.offsets();
          const char* chars = column.chars().data();
          for (std::size_t r = 0; r < rows; ++r)
          {
            // String row r spans chars [offsets[r], offsets[r+1]).
            const std::string_view text(chars + offsets[r], static_cast<std::size_t>(offsets[r + 1] - offsets[r]));
            hashes[r] = mix(hashes[r], std::hash<std::string_view>{}(text));
          }
          return;
        }
      }
      for (std::size_t r = 0; r < rows; ++r) hashes[r] = mix(hashes[r], hashCell(column, r));
    }

    // Compares key rows column by column by index, relying on both key tables holding the
    // primary-key columns in one order. Equality follows compareOrder, so NaN equals NaN and null
    // equals null.
    bool keysEqual(const ParquetTable& a, std::size_t ra, const ParquetTable& b, std::size_t rb)
    {
      for (std::size_t c = 0; c < a.columnCount(); ++c)
      {
        if (compareOrder(a.column(c), ra, b.column(c), rb) != 0) return false;
      }
      return true;
    }

    // Builds texts such as key (id=42, name='a') in report style for difference lines.
    std::string keyText(const ParquetTable& keys, std::size_t row)
    {
      std::string text = "key (";
      for (std::size_t c = 0; c < keys.columnCount(); ++c)
      {
        if (c > 0) text += ", ";
        text += keys.column(c).name() + "=" + cellText(keys.column(c), row);
      }
      return text + ")";
    }

    // ---- result bookkeeping ----------------------------------------------------------------

    class Listing
    {
    public:
      // not_listed is one counter shared by every Listing of a result, so it totals the suppressed
      // lines of all categories.
      Listing(std::vector<std::string>& lines, std::uint64_t& not_listed, std::int64_t limit)
        : lines_(lines), not_listed_(not_listed), limit_(limit)
      {
      }
      // A limit of zero or less means no cap.
      bool full() const { return limit_ > 0 && static_cast<std::int64_t>(lines_.size()) >= limit_; }
      // Adds a line (made only when it will be listed).
      template <class MakeLine> void add(MakeLine&& make)
      {
        // Once the listing is full, a difference is only counted and make() is never called, which
        // spares building texts that would be dropped.
        if (full()) ++not_listed_;
        else lines_.push_back(make());
      }

    private:
      std::vector<std::string>& lines_;
      std::uint64_t& not_listed_;
      std::int64_t limit_;
    };

    const char* ordinal(int table) { return table == 0 ? "first" : "second"; }

    // Picks the settings' primary_key if given, otherwise the key of the QPX view named by the
    // 'file_type' metadata, otherwise none. No key makes compare pair rows by position and makes
    // dumpToTsv keep file order.
    std::vector<std::string> derivedKey(const ParquetFileReader& reader, const KeyedTableCompareSettings& settings)
    {
      if (!settings.primary_key.empty()) return settings.primary_key;
      const auto& metadata = reader.metadata();
      const auto file_type = metadata.find("file_type");
      if (file_type != metadata.end())
      {
        if (const QPXView* view = QPXSchema::viewOfFileType(file_type->second)) return view->primary_key;
      }
      return {};
    }

    // The identity columns of the QPX view named by the table's 'file_type' (none for other tables):
    // derived values, left out of the value comparison unless asked for.
    std::vector<std::string> identityColumns(const ParquetFileReader& reader)
    {
      const auto& metadata = reader.metadata();
      const auto file_type = metadata.find("file_type");
      if (file_type == metadata.end()) return {};
      const QPXView* view = QPXSchema::viewOfFileType(file_type->second);
      return view ? view->identity_columns : std::vector<std::string>{};
    }

    // Differences found in one column pair, listed up to the limit and counted beyond it.
    struct ColumnOutcome
    {
      std::vector<std::string> lines;
      std::uint64_t count = 0;
      Observed observed;
    };

    // The row pairs to compare: pairs[k] = (row of the first table, row of the second), in the
    // first table's order. Identity when the keys line up.
    struct RowPairs
    {
      // With identity set, pair k is row k of both tables and the vectors stay empty.
      bool identity = false;
      std::size_t rows = 0; // identity: the number of rows
      // first ascends because pairs are emitted while scanning the first table; the row-group
      // split in compare depends on that order.
      std::vector<std::int64_t> first;
      std::vector<std::int64_t> second;
      std::size_t size() const { return identity ? rows : first.size(); }
    };

    // A run of pairs whose first-table rows lie in one row group starting at `offset`.
    struct PairRange
    {
      // begin and end index into the pairs. offset is the first-table row where the group starts
      // and is subtracted to index into the group's chunk.
      std::size_t begin = 0, end = 0;
      std::size_t offset = 0;
    };

    template <class T>
    void compareNumbers(const ParquetColumn& a, const ParquetColumn& b, const RowPairs& pairs, const PairRange& range,
                        const Tolerance& tolerance, const std::function<void(std::size_t, std::size_t)>& differs, Observed& observed)
    {
      // Raw arrays are read directly. Null checks are skipped entirely when neither column has a
      // validity buffer.
      const T* va = a.values<T>().data();
      const T* vb = b.values<T>().data();
      const bool nulls = !a.validity().empty() || !b.validity().empty();
      for (std::size_t k = range.begin; k < range.end; ++k)
      {
        // i indexes the first table's chunk (pair row minus group start), and j indexes the second
        // table's whole column. With identity pairs both come from k, so k 150 in a group starting
        // at row 100 gives i 50 and j 150.
        const std::size_t i = (pairs.identity ? k : static_cast<std::size_t>(pairs.first[k])) - range.offset;
        const std::size_t j = pairs.identity ? k : static_cast<std::size_t>(pairs.second[k]);
        // Key-matched pairs visit the second table in scattered order, so the value 16 pairs ahead
        // is prefetched to overlap memory reads.
        if (!pairs.identity && k + 16 < range.end) __builtin_prefetch(vb + pairs.second[k + 16]);
        if (nulls)
        {
          const bool na = a.isNull(i), nb = b.isNull(j);
          if (na || nb)
          {
            // A null against a value is a difference, while two nulls agree.
            if (na != nb) differs(i, j);
            continue;
          }
        }
        // Equal values skip numbersAgree. NaN pairs fail this test and are accepted there instead.
        if (va[i] == vb[j]) continue;
        if (!numbersAgree(static_cast<double>(va[i]), static_cast<double>(vb[j]), tolerance, observed)) differs(i, j);
      }
    }

    void compareStrings(const ParquetColumn& a, const ParquetColumn& b, const RowPairs& pairs, const PairRange& range,
                        const std::function<void(std::size_t, std::size_t)>& differs)
    {
      const auto& oa = a.offsets();
      const auto& ob = b.offsets();
      const char* ca = a.chars().data();
      const char* cb = b.chars().data();
      const bool nulls = !a.validity().empty() || !b.validity().empty();
      for (std::size_t k = range.begin; k < range.end; ++k)
      {
        const std::size_t i = (pairs.identity ? k : static_cast<std::size_t>(pairs.first[k])) - range.offset;
        const std::size_t j = pairs.identity ? k : static_cast<std::size_t>(pairs.second[k]);
        if (!pairs.identity)
        {
          // Offsets of a later row, characters of a nearer one (their offsets are in cache by then).
          if (k + 16 < range.end) __builtin_prefetch(ob.data() + pairs.second[k + 16]);
          if (k + 8 < range.end) __builtin_prefetch(cb + ob[static_cast<std::size_t>(pairs.second[k + 8])]);
        }
        if (nulls && (a.isNull(i) || b.isNull(j)))
        {
          if (a.isNull(i) != b.isNull(j)) differs(i, j);
          continue;
        }
        // Equal byte length and equal bytes mean equal strings; memcmp runs only when the lengths
        // agree.
        const auto la = oa[i + 1] - oa[i], lb = ob[j + 1] - ob[j];
        if (la != lb || std::memcmp(ca + oa[i], cb + ob[j], static_cast<std::size_t>(la)) != 0) differs(i, j);
      }
    }

    // Compares the pairs [range.begin, range.end), whose first-table rows lie in the chunk `a`
    // (rows from range.offset on); `b` holds the whole column of the second table.
    void compareColumn(const ParquetColumn& a, const ParquetColumn& b, const RowPairs& pairs, const PairRange& range,
                       const ParquetTable& keys, bool by_position, const Tolerance& tolerance, std::int64_t limit,
                       ColumnOutcome& outcome)
    {
      // Every difference is counted, but its line, with key text and both cells, is built only
      // while this column is under the limit.
      const auto differs = [&](std::size_t i, std::size_t j) {
        ++outcome.count;
        if (limit > 0 && static_cast<std::int64_t>(outcome.lines.size()) >= limit) return;
        // Adding range.offset turns the chunk index into the first-table row. That row indexes
        // keys1 for the key text, or is printed 1-based when comparing by position.
        const std::size_t row = i + range.offset;
        const std::string where = by_position ? "row " + std::to_string(row + 1) : keyText(keys, row);
        outcome.lines.push_back("column '" + a.name() + "', " + where + ": " + cellText(a, i) + " vs. " + cellText(b, j));
      };
      switch (a.type())
      {
        case ParquetType::Int32: compareNumbers<std::int32_t>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
        case ParquetType::Int64: compareNumbers<std::int64_t>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
        case ParquetType::Float: compareNumbers<float>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
        case ParquetType::Double: compareNumbers<double>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
        case ParquetType::String: compareStrings(a, b, pairs, range, differs); break;
        // Bool, list and struct columns go cell by cell through cellsAgree.
        default:
          for (std::size_t k = range.begin; k < range.end; ++k)
          {
            const std::size_t i = (pairs.identity ? k : static_cast<std::size_t>(pairs.first[k])) - range.offset;
            const std::size_t j = pairs.identity ? k : static_cast<std::size_t>(pairs.second[k]);
            if (!cellsAgree(a, i, b, j, tolerance, outcome.observed)) differs(i, j);
          }
      }
    }

    struct ColumnInfo
    {
      const ParquetField* field = nullptr; // null for a column of a type the reader cannot model
      std::string unsupported_type;
    };

    // Maps each top-level name to its modeled field or, for a column the reader cannot model, to
    // its reported type text. order receives modeled names first and unsupported ones after, so it
    // need not follow file order.
    std::map<std::string, ColumnInfo> columnsOf(const ParquetFileReader& reader, std::vector<std::string>& order)
    {
      std::map<std::string, ColumnInfo> columns;
      for (const auto& field : reader.schema().fields)
      {
        columns[field.name].field = &field;
        order.push_back(field.name);
      }
      for (const auto& unsupported : reader.unsupportedColumns())
      {
        columns[unsupported.name].unsupported_type = unsupported.type;
        order.push_back(unsupported.name);
      }
      return columns;
    }

    std::string columnTypeText(const ColumnInfo& info) { return info.field ? typeText(*info.field) : info.unsupported_type; }

    // One non-null int64 key: keys live in the slots, so a probe touches one cache line.
    RowPairs matchInt64Keys(const ParquetTable& keys1, const ParquetTable& keys2, Listing& listing)
    {
      // Reached only for a single non-null Int64 key in the first table and no validity buffer in
      // the second. The second column has the same type because key columns must be comparable.
      const auto& k1 = keys1.column(0).values<std::int64_t>();
      const auto& k2 = keys2.column(0).values<std::int64_t>();
      const std::size_t n1 = k1.size(), n2 = k2.size();
      constexpr std::uint32_t empty = std::numeric_limits<std::uint32_t>::max();
      // The largest uint32 marks an empty slot, so every row number must stay below it.
      if (n1 >= empty)
      {
        throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "keyed comparison of tables of 2^32 rows or more");
      }
      struct Slot
      {
        std::int64_t key;
        std::uint32_t row;
      };
      // Capacity is the smallest power of two, at least 16, that reaches 1.5 times n1. For
      // example, 100 rows need 150, which gives 256 slots and mask 255.
      std::size_t capacity = 16;
      while (capacity < n1 + n1 / 2) capacity <<= 1; // load factor at most 2/3
      const std::uint64_t mask = capacity - 1;
      std::vector<Slot> slots(capacity, Slot{0, empty});
      // The home slot comes from the low bits of the mixed key; probing then moves to the next
      // slot and wraps through mask.
      const auto home = [&](std::int64_t key) { return mix(0, static_cast<std::uint64_t>(key)) & mask; };
      constexpr std::size_t ahead = 16;
      std::vector<std::uint8_t> duplicate(n1, 0);
      for (std::size_t i = 0; i < n1; ++i)
      {
        // Prefetching the home slot 16 keys ahead overlaps the random slot reads.
        if (i + ahead < n1) __builtin_prefetch(&slots[home(k1[i + ahead])]);
        std::uint64_t s = home(k1[i]);
        while (slots[s].row != empty && slots[s].key != k1[i]) s = (s + 1) & mask;
        // The first occurrence of a key takes the slot. A later occurrence is marked duplicate and
        // listed, and it is never paired.
        if (slots[s].row == empty) slots[s] = Slot{k1[i], static_cast<std::uint32_t>(i)};
        else
        {
          duplicate[i] = 1;
          listing.add([&] { return keyText(keys1, i) + " occurs more than once in the first table"; });
        }
      }
      std::vector<std::int64_t> partner(n1, -1);
      std::vector<std::size_t> only_second;
      for (std::size_t r = 0; r < n2; ++r)
      {
        if (r + ahead < n2) __builtin_prefetch(&slots[home(k2[r + ahead])]);
        std::uint64_t s = home(k2[r]);
        while (slots[s].row != empty && slots[s].key != k2[r]) s = (s + 1) & mask;
        // A second-table key with no slot is listed after the first table's leftovers. A key whose
        // row is already paired repeats in the second table, so that row is only listed.
        if (slots[s].row == empty) only_second.push_back(r);
        else if (partner[slots[s].row] >= 0)
        {
          listing.add([&] { return keyText(keys2, r) + " occurs more than once in the second table"; });
        }
        else partner[slots[s].row] = static_cast<std::int64_t>(r);
      }
      RowPairs pairs;
      pairs.first.reserve(std::min(n1, n2));
      pairs.second.reserve(std::min(n1, n2));
      // Pairs are emitted in first-table order, so pairs.first ascends. Unpaired first rows are
      // listed as missing, except duplicates, which were listed already.
      for (std::size_t i = 0; i < n1; ++i)
      {
        if (partner[i] >= 0)
        {
          pairs.first.push_back(static_cast<std::int64_t>(i));
          pairs.second.push_back(partner[i]);
        }
        else if (!duplicate[i])
        {
          listing.add([&] { return keyText(keys1, i) + " only in the first table"; });
        }
      }
      for (const std::size_t r : only_second) listing.add([&] { return keyText(keys2, r) + " only in the second table"; });
      return pairs;
    }

    // Matches the rows of two key tables. Key differences go to `keys_listing`.
    RowPairs matchRows(const ParquetTable& keys1, const ParquetTable& keys2, Listing& listing)
    {
      const std::size_t n1 = keys1.rowCount(), n2 = keys2.rowCount();
      RowPairs pairs;
      // Same keys in the same order: no hash table needed.
      if (n1 == n2)
      {
        // Equal row counts and key columns equal row for row mean the tables are already aligned.
        // The pairs are then the identity, and neither duplicates nor missing keys are looked for.
        bool aligned = true;
        for (std::size_t c = 0; c < keys1.columnCount() && aligned; ++c)
        {
          const ParquetColumn& a = keys1.column(c);
          const ParquetColumn& b = keys2.column(c);
          if (a.type() == ParquetType::Int64 && a.validity().empty() && b.validity().empty())
          {
            // Non-null Int64 and String key columns are compared as whole vectors; any other
            // column goes row by row through compareOrder.
            aligned = a.values<std::int64_t>() == b.values<std::int64_t>();
          }
          else if (a.type() == ParquetType::String && a.validity().empty() && b.validity().empty())
          {
            aligned = a.offsets() == b.offsets() && a.chars() == b.chars();
          }
          else
          {
            for (std::size_t r = 0; r < n1 && aligned; ++r) aligned = compareOrder(a, r, b, r) == 0;
          }
        }
        if (aligned)
        {
          pairs.identity = true;
          pairs.rows = n1;
          return pairs;
        }
      }

      const ParquetColumn& first_key = keys1.column(0);
      // A single non-null Int64 key takes the specialized table; several key columns or a nullable
      // key use the general path below.
      if (keys1.columnCount() == 1 && first_key.type() == ParquetType::Int64 && first_key.validity().empty() &&
          keys2.column(0).validity().empty())
      {
        return matchInt64Keys(keys1, keys2, listing);
      }

      // Each row hash folds in all key columns in order, starting from 0.
      std::vector<std::uint64_t> h1(n1, 0), h2(n2, 0);
      for (std::size_t c = 0; c < keys1.columnCount(); ++c)
      {
        hashColumn(keys1.column(c), h1);
        hashColumn(keys2.column(c), h2);
      }
      // Capacity is the smallest power of two, at least 16, that reaches 2 times n1, keeping the
      // load at or below one half. For example, 100 rows give 256 slots.
      std::size_t capacity = 16;
      while (capacity < 2 * n1) capacity <<= 1;
      const std::uint64_t mask = capacity - 1;
      constexpr std::uint32_t empty = std::numeric_limits<std::uint32_t>::max();
      if (n1 >= empty)
      {
        throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "keyed comparison of tables of 2^32 rows or more");
      }
      // Slots hold only first-table row numbers. The stored hashes in h1 filter each probe before
      // the full keysEqual check.
      std::vector<std::uint32_t> slots(capacity, empty);
      std::vector<std::uint8_t> state(n1, 0); // 0 unmatched, 1 matched, 2 duplicate of an earlier row
      for (std::size_t i = 0; i < n1; ++i)
      {
        std::uint64_t s = h1[i] & mask;
        while (true)
        {
          const std::uint32_t j = slots[s];
          if (j == empty)
          {
            slots[s] = static_cast<std::uint32_t>(i);
            break;
          }
          // A slot with an equal key means row i repeats an earlier row. Row i is marked 2 and not
          // inserted, so only the earliest row can be matched.
          if (h1[j] == h1[i] && keysEqual(keys1, static_cast<std::size_t>(j), keys1, i))
          {
            state[i] = 2;
            listing.add([&] { return keyText(keys1, i) + " occurs more than once in the first table"; });
            break;
          }
          s = (s + 1) & mask;
        }
      }
      std::vector<std::int64_t> partner(n1, -1);
      std::vector<std::size_t> only_second;
      for (std::size_t r = 0; r < n2; ++r)
      {
        std::uint64_t s = h2[r] & mask;
        std::int64_t found = -1;
        while (slots[s] != empty)
        {
          const std::uint32_t j = slots[s];
          // A candidate must match both the hash and every key column; an empty slot ends the
          // probe unmatched.
          if (h1[j] == h2[r] && keysEqual(keys1, static_cast<std::size_t>(j), keys2, r))
          {
            found = j;
            break;
          }
          s = (s + 1) & mask;
        }
        if (found < 0) only_second.push_back(r);
        else if (partner[found] >= 0)
        {
          listing.add([&] { return keyText(keys2, r) + " occurs more than once in the second table"; });
        }
        else partner[found] = static_cast<std::int64_t>(r);
      }
      // As in matchInt64Keys, pairs follow first-table order, and rows marked duplicate are not
      // listed again as missing.
      for (std::size_t i = 0; i < n1; ++i)
      {
        if (partner[i] >= 0)
        {
          pairs.first.push_back(static_cast<std::int64_t>(i));
          pairs.second.push_back(partner[i]);
        }
        else if (state[i] == 0)
        {
          listing.add([&] { return keyText(keys1, i) + " only in the first table"; });
        }
      }
      for (const std::size_t r : only_second) listing.add([&] { return keyText(keys2, r) + " only in the second table"; });
      return pairs;
    }

    // A column of a type the tables do not model (timestamps, decimals, maps, ...), as Arrow's text
    // of each value; nulls stay null. Such columns are rare, so a cell-by-cell conversion is enough.
    ParquetColumn readAsText(const std::string& path, const std::string& name)
    {
      // Wraps an Arrow status message in a ParseError that names the file and column.
      const auto fail = [&](const std::string& message) {
        return Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "column '" + name + "': " + message);
      };
      auto file = arrow::io::ReadableFile::Open(path);
      if (!file.ok()) throw fail(file.status().message());
      // The file is opened afresh through Arrow's Parquet reader, independently of
      // ParquetFileReader.
      auto reader = parquet::arrow::OpenFile(std::move(file).ValueUnsafe(), arrow::default_memory_pool());
      if (!reader.ok()) throw fail(reader.status().message());
      std::shared_ptr<arrow::Schema> schema;
      if (const auto status = (*reader)->GetSchema(&schema); !status.ok()) throw fail(status.message());
      // Only top-level fields are searched by name. A missing column throws ElementNotFound rather
      // than ParseError.
      const int index = schema->GetFieldIndex(name);
      if (index < 0) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
      // The result is always a nullable String column, whatever the source type.
      ParquetColumn column(ParquetField::scalar(name, ParquetType::String, true));
      // Row groups and their chunks are read in order, so values keep file row order and line up
      // with row numbers from the other readers.
      for (int group = 0; group < (*reader)->num_row_groups(); ++group)
      {
        std::shared_ptr<arrow::ChunkedArray> chunks;
        if (const auto status = (*reader)->RowGroup(group)->Column(index)->Read(&chunks); !status.ok()) throw fail(status.message());
        for (const auto& chunk : chunks->chunks())
        {
          for (std::int64_t i = 0; i < chunk->length(); ++i)
          {
            if (chunk->IsNull(i))
            {
              column.appendNull();
              continue;
            }
            auto scalar = chunk->GetScalar(i);
            if (!scalar.ok()) throw fail(scalar.status().message());
            // A non-null cell becomes its Arrow scalar's text, so two columns of one unsupported
            // type agree exactly when Arrow prints their values alike.
            column.append((*scalar)->ToString());
          }
        }
      }
      return column;
    }

    // Top-level column names in file order, whatever their types.
    std::vector<std::string> fileColumnOrder(const std::string& path)
    {
      // dumpToTsv calls this for true file order, since columnsOf lists modeled columns before
      // unsupported ones.
      auto file = arrow::io::ReadableFile::Open(path);
      if (!file.ok()) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, file.status().message());
      auto reader = parquet::arrow::OpenFile(std::move(file).ValueUnsafe(), arrow::default_memory_pool());
      std::shared_ptr<arrow::Schema> schema;
      if (!reader.ok() || !(*reader)->GetSchema(&schema).ok())
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "cannot read the schema");
      }
      return schema->field_names();
    }

    // Number of workers compare may start, taken from OpenMP's setting when built with it. The
    // workers themselves are std::thread.
    int threadCount()
    {
#ifdef _OPENMP
      return std::max(1, omp_get_max_threads());
#else
      return 1;
#endif
    }

    bool hasEntry(const std::vector<std::string>& list, const std::string& name)
    {
      return std::find(list.begin(), list.end(), name) != list.end();
    }
  } // namespace

  KeyedTableCompareResult ParquetTableComparator::compare(const std::string& first, const std::string& second,
                                                          const KeyedTableCompareSettings& settings)
  {
    // These readers serve the schema, the key columns and thread 0's value columns.
    ParquetFileReader reader1(first);
    ParquetFileReader reader2(second);
    KeyedTableCompareResult result;
    result.rows_first = static_cast<std::uint64_t>(reader1.rowCount());
    result.rows_second = static_cast<std::uint64_t>(reader2.rowCount());
    result.primary_key = derivedKey(reader1, settings);
    // Both listings share result.not_listed, and each is capped separately at max_reported lines.
    Listing schema_listing(result.schema_differences, result.not_listed, settings.max_reported);
    Listing key_listing(result.key_differences, result.not_listed, settings.max_reported);

    // Schemas, by column name.
    std::vector<std::string> order1, order2;
    const auto columns1 = columnsOf(reader1, order1);
    const auto columns2 = columnsOf(reader2, order2);
    std::vector<std::string> comparable; // same type in both, in the first table's order
    std::vector<std::string> textual;    // of those, the ones compared as text (types the tables do not model)
    // Walks the first table's column order. Each name lands in comparable (and also in textual for
    // matching unsupported types), becomes a schema difference, or is left out.
    for (const auto& name : order1)
    {
      const auto other = columns2.find(name);
      if (other == columns2.end())
      {
        schema_listing.add([&] { return "column '" + name + "' is missing in the second table"; });
        continue;
      }
      const ColumnInfo& a = columns1.at(name);
      const ColumnInfo& b = other->second;
      // A column modeled on both sides with one type is compared by value. One unsupported on both
      // sides with the same type text is compared as Arrow text.
      if (a.field && b.field && sameType(*a.field, *b.field)) comparable.push_back(name);
      else if (!a.field && !b.field && a.unsupported_type == b.unsupported_type)
      {
        comparable.push_back(name);
        textual.push_back(name);
      }
      else if (columnTypeText(a) != columnTypeText(b))
      {
        // A mismatch is listed only when the type texts differ; otherwise the column is dropped
        // from comparison without a line.
        schema_listing.add([&] {
          return "column '" + name + "' has type " + columnTypeText(a) + " in the first table and " + columnTypeText(b) + " in the second";
        });
      }
    }
    for (const auto& name : order2)
    {
      // Columns only in the second table are reported after all first-table columns.
      if (!columns1.count(name)) schema_listing.add([&] { return "column '" + name + "' is missing in the first table"; });
    }
    // Each key column must be modeled in both files and be comparable, and a missing or unreadable
    // one is listed per table. An unusable key skips all row and value comparison, so only schema
    // differences are reported.
    bool key_usable = true;
    for (const auto& name : result.primary_key)
    {
      for (int t = 0; t < 2; ++t)
      {
        const auto& columns = t == 0 ? columns1 : columns2;
        const auto found = columns.find(name);
        if (found == columns.end() || !found->second.field)
        {
          key_usable = false;
          schema_listing.add([&] {
            return "primary-key column '" + name + "' is " + (found == columns.end() ? "missing" : "unreadable") + " in the " +
                   ordinal(t) + " table";
          });
        }
      }
      if (key_usable && !hasEntry(comparable, name))
      {
        key_usable = false; // a type difference, listed above
      }
    }

    // schema_only stops after the schema check, and rows_compared keeps its default.
    if (!settings.schema_only && key_usable)
    {
      // Rows: by key, or by position without one.
      RowPairs pairs;
      // Declared outside the branch because compareColumn later reads keys1 for key texts. It
      // stays empty when comparing by position, where it is never read.
      ParquetTable keys1;
      const bool by_position = result.primary_key.empty();
      // Without a key, row k pairs with row k up to the shorter table. The extra rows of the
      // longer table are listed, 1-based, as key differences.
      if (by_position)
      {
        pairs.identity = true;
        pairs.rows = static_cast<std::size_t>(std::min(result.rows_first, result.rows_second));
        for (std::uint64_t r = pairs.rows; r < result.rows_first; ++r)
        {
          key_listing.add([&] { return "row " + std::to_string(r + 1) + " only in the first table"; });
        }
        for (std::uint64_t r = pairs.rows; r < result.rows_second; ++r)
        {
          key_listing.add([&] { return "row " + std::to_string(r + 1) + " only in the second table"; });
        }
      }
      else
      {
        keys1 = reader1.readTable(result.primary_key);
        const ParquetTable keys2 = reader2.readTable(result.primary_key);
        // Both key tables are read with result.primary_key, so their columns share one order, as
        // keysEqual needs.
        pairs = matchRows(keys1, keys2, key_listing);
      }
      result.rows_compared = pairs.size();
      // Pairs are in the first table's row order: split them by its row groups.
      std::vector<PairRange> ranges;
      {
        // Builds one range of pair indices per row group of the first file. For example, groups of
        // 100 and 100 rows with 150 identity pairs give [0,100) at offset 0 and [100,150) at
        // offset 100, and a third group would get an empty range.
        std::size_t start = 0, k = 0;
        for (int g = 0; g < reader1.rowGroupCount(); ++g)
        {
          const std::size_t end = start + static_cast<std::size_t>(reader1.rowGroupRowCount(g));
          PairRange range{k, k, start};
          if (pairs.identity) range.end = k = std::min(end, pairs.rows);
          else
          {
            while (k < pairs.first.size() && static_cast<std::size_t>(pairs.first[k]) < end) ++k;
            // Because pairs.first ascends, one forward scan splits all pairs, and pairs past end
            // fall to later groups.
            range.end = k;
          }
          // Keeps begin no later than end, so a group past the last pair gets an empty range.
          range.begin = std::min(range.begin, range.end);
          ranges.push_back(range);
          start = end;
        }
      }

      // Values, one column pair at a time; columns in parallel, each thread with its own readers.
      std::vector<std::string> value_columns;
      // The QPX view's identity columns; they are left out unless with_ids is set.
      const std::vector<std::string> identity = identityColumns(reader1);
      for (const auto& name : comparable)
      {
        // Key columns were already compared during matching; ignored columns are skipped as asked.
        if (hasEntry(result.primary_key, name) || hasEntry(settings.ignore_columns, name)) continue;
        if (!settings.with_ids && hasEntry(identity, name)) continue;
        value_columns.push_back(name);
      }
      const Tolerance tolerance{settings.ratio, settings.absdiff, settings.unordered_lists};
      std::vector<ColumnOutcome> outcomes(value_columns.size());
      // Never more threads than value columns. With no value columns this is 0, and work(0) runs
      // once over an empty loop.
      const int threads = std::min<int>(threadCount(), static_cast<int>(value_columns.size()));
      // One error slot per thread, and at least one, so work(0) always has a slot.
      std::vector<std::exception_ptr> errors(static_cast<std::size_t>(std::max(threads, 1)));
      const auto work = [&](int thread) {
        try
        {
          // Thread 0 reuses the main readers, and the other threads each open their own, so no
          // reader is shared between threads.
          ParquetFileReader own1, own2;
          ParquetFileReader* r1 = &reader1;
          ParquetFileReader* r2 = &reader2;
          if (thread > 0)
          {
            own1.open(first);
            own2.open(second);
            r1 = &own1;
            r2 = &own2;
          }
          // Columns are dealt round-robin; with 3 threads, thread 1 takes columns 1, 4, 7 and so
          // on. Each outcome slot is therefore written by one thread only.
          for (std::size_t c = static_cast<std::size_t>(thread); c < value_columns.size(); c += static_cast<std::size_t>(threads))
          {
            // Text columns are read whole from both files and compared over all pairs at offset 0.
            if (hasEntry(textual, value_columns[c]))
            {
              const ParquetColumn a = readAsText(first, value_columns[c]);
              const ParquetColumn b = readAsText(second, value_columns[c]);
              compareColumn(a, b, pairs, PairRange{0, pairs.size(), 0}, keys1, by_position, tolerance, settings.max_reported,
                            outcomes[c]);
              continue;
            }
            // The second table's column whole (rows pair up in any order), the first's by row group.
            const ParquetColumn b = r2->readColumn(value_columns[c]);
            for (int g = 0; g < r1->rowGroupCount(); ++g)
            {
              const PairRange& range = ranges[static_cast<std::size_t>(g)];
              // Groups holding no pairs are not read at all.
              if (range.begin == range.end) continue;
              // Only this value column of the row group is read, so chunk.column(0) is that
              // column.
              const ParquetTable chunk = r1->readRowGroup(g, {value_columns[c]});
              compareColumn(chunk.column(0), b, pairs, range, keys1, by_position, tolerance, settings.max_reported, outcomes[c]);
            }
          }
        }
        catch (...)
        {
          // Exceptions are kept per thread and rethrown after every thread has joined; one
          // escaping a std::thread would end the program.
          errors[static_cast<std::size_t>(thread)] = std::current_exception();
        }
      };
      if (threads <= 1) work(0);
      else
      {
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (auto& thread : pool) thread.join();
      }
      // The first error in thread order is rethrown, and the value results are abandoned.
      for (const auto& error : errors)
      {
        if (error) std::rethrow_exception(error);
      }
      // Merging outcomes in value_columns order makes the report independent of thread timing.
      // Lines past the overall cap are counted by the listing.
      Listing value_listing(result.value_differences, result.not_listed, settings.max_reported);
      for (auto& outcome : outcomes)
      {
        result.max_ratio = std::max(result.max_ratio, outcome.observed.max_ratio);
        result.max_absdiff = std::max(result.max_absdiff, outcome.observed.max_absdiff);
        for (auto& line : outcome.lines) value_listing.add([&] { return std::move(line); });
        // count includes listed lines, so this adds the differences the per-column cap kept from
        // becoming lines.
        result.not_listed += outcome.count - outcome.lines.size();
      }
    }
    // Equal only when no difference of any kind was listed or suppressed.
    result.equal = result.schema_differences.empty() && result.key_differences.empty() && result.value_differences.empty() &&
                   result.not_listed == 0;
    return result;
  }

  // Checks one file against a QPX view instead of another file: expected columns and types,
  // required metadata, nulls where the view forbids them, and repeated values in the view's id
  // column.
  KeyedTableCompareResult ParquetTableComparator::validate(const std::string& path, const std::string& view_name,
                                                           const KeyedTableCompareSettings& settings)
  {
    const QPXView& view = QPXSchema::view(view_name);
    ParquetFileReader reader(path);
    KeyedTableCompareResult result;
    result.rows_first = static_cast<std::uint64_t>(reader.rowCount());
    result.primary_key = settings.primary_key.empty() ? view.primary_key : settings.primary_key;
    Listing schema_listing(result.schema_differences, result.not_listed, settings.max_reported);
    Listing key_listing(result.key_differences, result.not_listed, settings.max_reported);
    Listing value_listing(result.value_differences, result.not_listed, settings.max_reported);

    std::vector<std::string> order;
    const auto columns = columnsOf(reader, order);
    std::vector<const ParquetField*> present;
    // Only columns the view expects are checked, and extra file columns are not reported. Columns
    // found with the expected type are kept for the value checks.
    for (const auto& expected : view.schema.fields)
    {
      const auto found = columns.find(expected.name);
      if (found == columns.end())
      {
        schema_listing.add([&] { return "column '" + expected.name + "' (" + typeText(expected) + ") is missing"; });
      }
      else if (!found->second.field || !sameType(*found->second.field, expected))
      {
        schema_listing.add([&] {
          return "column '" + expected.name + "' has type " + columnTypeText(found->second) + ", expected " + typeText(expected);
        });
      }
      else present.push_back(&expected);
    }
    const auto& metadata = reader.metadata();
    // Each metadata key of the view must be present, and 'file_type' must also equal the view's
    // own file type.
    for (const auto& key : view.metadata_keys)
    {
      const auto found = metadata.find(key);
      if (found == metadata.end()) schema_listing.add([&] { return "file metadata '" + key + "' is missing"; });
      else if (key == "file_type" && found->second != view.file_type)
      {
        schema_listing.add([&] { return "file metadata 'file_type' is '" + found->second + "', expected '" + view.file_type + "'"; });
      }
    }

    if (!settings.schema_only)
    {
      // Every row counts as compared, since the checks read whole columns.
      result.rows_compared = result.rows_first;
      for (const ParquetField* expected : present)
      {
        const bool is_id = expected->name == view.idColumn();
        // Nullable columns are skipped unless they are the id column, which is always read for the
        // uniqueness check.
        if (expected->nullable && !is_id) continue;
        const ParquetColumn column = reader.readColumn(expected->name);
        const std::size_t nulls = column.nullCount();
        // A null count is reported for the id column as well, whatever its nullability.
        if (nulls > 0)
        {
          value_listing.add([&] {
            return "column '" + expected->name + "' holds " + std::to_string(nulls) + " null value(s) but may not be null";
          });
        }
        if (is_id)
        {
          // Null ids are skipped, and each repeat is listed, so a value seen three times gives two
          // lines.
          std::unordered_set<std::int64_t> seen;
          seen.reserve(column.size());
          const auto& values = column.values<std::int64_t>();
          for (std::size_t r = 0; r < column.size(); ++r)
          {
            if (!column.isNull(r) && !seen.insert(values[r]).second)
            {
              key_listing.add([&] { return "identity column '" + expected->name + "' repeats the value " + std::to_string(values[r]); });
            }
          }
        }
      }
    }
    result.equal = result.schema_differences.empty() && result.key_differences.empty() && result.value_differences.empty() &&
                   result.not_listed == 0;
    return result;
  }

  // Writes all columns in file order, rows stably sorted by the derived key, to a TSV file. It
  // returns false for a missing key column, an unopenable or failed output, a failed rename, or a
  // library exception, removing any temporary file it made.
  bool ParquetTableComparator::dumpToTsv(const std::string& path, const std::string& tsv_path, const KeyedTableCompareSettings& settings)
  {
    ParquetFileReader reader(path);
    const std::vector<std::string> key = derivedKey(reader, settings);
    // Declared outside the try so the catch can remove a temporary that was already named.
    fs::path temporary;
    try
    {
      std::vector<std::string> unused;
      const auto columns = columnsOf(reader, unused);
      ParquetTable table;
      for (const auto& name : fileColumnOrder(path))
      {
        // Modeled columns are read natively, and unsupported ones are converted to Arrow text.
        table.addColumn(columns.at(name).field ? reader.readColumn(name) : readAsText(path, name));
      }
      std::vector<std::size_t> key_columns;
      for (const auto& name : key)
      {
        const long index = table.schema().indexOf(name);
        // A key column absent from the file fails the dump before any file is created.
        if (index < 0) return false;
        key_columns.push_back(static_cast<std::size_t>(index));
      }
      std::vector<std::size_t> rows(table.rowCount());
      for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
      // stable_sort keeps file order among rows with equal keys. With no key columns the
      // comparator never reports a row as less, so rows keep file order.
      std::stable_sort(rows.begin(), rows.end(), [&](std::size_t x, std::size_t y) {
        for (const std::size_t c : key_columns)
        {
          if (const int order = compareOrder(table.column(c), x, table.column(c), y)) return order < 0;
        }
        return false;
      });

      const fs::path target(tsv_path);
      std::random_device random;
      // The temporary sits hidden beside the target with a random suffix, so parallel dumps don't
      // collide. Only the final rename puts it at the target path, so a failed dump leaves no
      // partial TSV there.
      temporary = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(random()) + ".tmp");
      std::ofstream out(temporary, std::ios::binary);
      if (!out) return false;
      std::string line;
      // The header line lists column names, tab-separated, in file order.
      for (std::size_t c = 0; c < table.columnCount(); ++c)
      {
        if (c > 0) line += '\t';
        line += table.column(c).name();
      }
      line += '\n';
      out << line;
      for (const std::size_t r : rows)
      {
        line.clear();
        for (std::size_t c = 0; c < table.columnCount(); ++c)
        {
          if (c > 0) line += '\t';
          // TSV style: top-level nulls become empty fields, strings are escaped, and lists and
          // structs are JSON.
          appendCell(line, table.column(c), r, TextStyle::Tsv, false);
        }
        line += '\n';
        out << line;
      }
      // close flushes the stream, and its state afterwards shows whether any write failed.
      out.close();
      if (!out)
      {
        fs::remove(temporary);
        return false;
      }
      std::error_code ec;
      // The error-code form reports a failed rename without throwing, so the temporary can be
      // removed.
      fs::rename(temporary, target, ec);
      if (ec)
      {
        fs::remove(temporary, ec);
        return false;
      }
      return true;
    }
    catch (const Exception::BaseException&)
    {
      // Library errors from reading or converting become false. The temporary, if already named,
      // is removed, and a removal error is ignored.
      std::error_code ec;
      if (!temporary.empty()) fs::remove(temporary, ec);
      return false;
    }
  }
} // namespace Zelvor
