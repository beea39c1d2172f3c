/*
 * Compares one column of a first table, row by row, with the matching column of a second table
 * stored in parts. RowPairs maps each pair index in a PairRange to a first-table row and a
 * second-table row. run picks a typed loop by column type: numbers compared exactly or within a
 * tolerance, strings by offsets and bytes, other types cell by cell. Every mismatch goes through
 * one callback that counts it and writes a readable line up to a limit.
 */
#include <zelvor/analysis/tablecompare/ColumnComparison.h>

#include <cstring>

namespace Zelvor
{
  using namespace TableCells;

  namespace
  {
    // Position of a second-table row in its part.
    struct Located
    {
      std::size_t part, row;
    };

    // Part j / part_rows, row j % part_rows. With part_rows 1000, j 2503 is part 2, row 503, so
    // every part but the last must hold exactly part_rows rows.
    inline Located locate(const ColumnParts& b, std::size_t j) { return {j / b.part_rows, j % b.part_rows}; }

    template <class T, bool exact, class Differs>
    void compareNumbers(const ParquetColumn& a, const ColumnParts& b, const RowPairs& pairs, const PairRange& range,
                        const Tolerance& tolerance, Differs&& differs, Observed& observed)
    {
      const T* va = a.values<T>().data();
      std::vector<const T*> vb;
      // The per-row null test is skipped only when neither the first column nor any part has a
      // validity buffer.
      bool nulls = !a.validity().empty();
      for (const ParquetColumn* part : b.parts)
      {
        vb.push_back(part->values<T>().data());
        nulls = nulls || !part->validity().empty();
      }
      for (std::size_t k = range.begin; k < range.end; ++k)
      {
        // The first column holds only the rows from range.offset on, so its index is made
        // relative; differs adds the offset back.
        const std::size_t i = pairs.firstRow(k) - range.offset;
        const Located j = locate(b, pairs.secondRow(k));
        // Unordered pairs read the second table at scattered places, so the value 16 pairs ahead
        // is fetched early. Identity pairs read in order and need no prefetch.
        if (!pairs.identity && k + 16 < range.end)
        {
          const Located ahead = locate(b, pairs.second[k + 16]);
          __builtin_prefetch(vb[ahead.part] + ahead.row);
        }
        if (nulls)
        {
          const bool na = a.isNull(i), nb = b.parts[j.part]->isNull(j.row);
          if (na || nb)
          {
            // Two nulls agree; a null against a value is a difference, and neither is compared
            // further.
            if (na != nb) differs(i, j);
            continue;
          }
        }
        const T x = va[i], y = vb[j.part][j.row];
        // Equal values pass without the tolerance test. Bool alone is exact; the others go to
        // numbersAgree as double, which also records what it observed.
        if (x == y) continue;
        if (exact) differs(i, j);
        else if (!numbersAgree(static_cast<double>(x), static_cast<double>(y), tolerance, observed)) differs(i, j);
      }
    }

    template <class Differs>
    void compareStrings(const ParquetColumn& a, const ColumnParts& b, const RowPairs& pairs, const PairRange& range, Differs&& differs)
    {
      const std::int64_t* oa = a.offsets().data();
      const char* ca = a.chars().data();
      std::vector<const std::int64_t*> ob;
      std::vector<const char*> cb;
      bool nulls = !a.validity().empty();
      for (const ParquetColumn* part : b.parts)
      {
        ob.push_back(part->offsets().data());
        cb.push_back(part->chars().data());
        nulls = nulls || !part->validity().empty();
      }
      for (std::size_t k = range.begin; k < range.end; ++k)
      {
        const std::size_t i = pairs.firstRow(k) - range.offset;
        const Located j = locate(b, pairs.secondRow(k));
        if (!pairs.identity)
        {
          // Offsets of a later row, characters of a nearer one (their offsets are in cache by then).
          if (k + 16 < range.end)
          {
            const Located ahead = locate(b, pairs.second[k + 16]);
            __builtin_prefetch(ob[ahead.part] + ahead.row);
          }
          if (k + 8 < range.end)
          {
            const Located ahead = locate(b, pairs.second[k + 8]);
            __builtin_prefetch(cb[ahead.part] + ob[ahead.part][ahead.row]);
          }
        }
        if (nulls)
        {
          const bool na = a.isNull(i), nb = b.parts[j.part]->isNull(j.row);
          if (na || nb)
          {
            if (na != nb) differs(i, j);
            continue;
          }
        }
        const std::int64_t* o = ob[j.part];
        // Lengths come from consecutive offsets, and bytes are compared only when the lengths
        // agree.
        const auto la = oa[i + 1] - oa[i], lb = o[j.row + 1] - o[j.row];
        if (la != lb || std::memcmp(ca + oa[i], cb[j.part] + o[j.row], static_cast<std::size_t>(la)) != 0) differs(i, j);
      }
    }
  } // namespace

  void ColumnComparison::run(const ParquetColumn& a, const ColumnParts& b, const PairRange& range, ColumnOutcome& outcome) const
  {
    const auto differs = [&](std::size_t i, Located j) {
      ++outcome.count;
      // Every difference is counted, but at most limit lines are kept when limit is positive. With
      // limit 3 and 10 differences, count is 10 and three lines are kept.
      if (limit > 0 && static_cast<std::int64_t>(outcome.lines.size()) >= limit) return;
      const std::size_t row = i + range.offset;
      // Positions are shown one-based, and key text is used instead when rows were matched by key.
      const std::string where = by_position ? "row " + std::to_string(row + 1) : RowMatching::keyText(keys, row);
      outcome.lines.push_back("column '" + a.name() + "', " + where + ": " + cellText(a, i) + " vs. " +
                              cellText(*b.parts[j.part], j.row));
    };
    switch (a.type())
    {
      case ParquetType::Bool: compareNumbers<std::uint8_t, true>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::Int32: compareNumbers<std::int32_t, false>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::Int64: compareNumbers<std::int64_t, false>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::Float: compareNumbers<float, false>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::Double: compareNumbers<double, false>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::String: compareStrings(a, b, pairs, range, differs); break;
      // Other types get no typed loop and no prefetch: each pair goes through cellsAgree.
      default:
        for (std::size_t k = range.begin; k < range.end; ++k)
        {
          const std::size_t i = pairs.firstRow(k) - range.offset;
          const Located j = locate(b, pairs.secondRow(k));
          if (!cellsAgree(a, i, *b.parts[j.part], j.row, tolerance, outcome.observed)) differs(i, j);
        }
    }
  }
} // namespace Zelvor
