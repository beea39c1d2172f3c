#include <zelvor/analysis/tablecompare/ColumnComparison.h>

#include <cstring>

namespace Zelvor
{
  using namespace TableCells;

  namespace
  {
    template <class T, class Differs>
    void compareNumbers(const ParquetColumn& a, const ParquetColumn& b, const RowPairs& pairs, const PairRange& range,
                        const Tolerance& tolerance, Differs&& differs, Observed& observed)
    {
      const T* va = a.values<T>().data();
      const T* vb = b.values<T>().data();
      const bool nulls = !a.validity().empty() || !b.validity().empty();
      for (std::size_t k = range.begin; k < range.end; ++k)
      {
        const std::size_t i = pairs.firstRow(k) - range.offset;
        const std::size_t j = pairs.secondRow(k);
        if (!pairs.identity && k + 16 < range.end) __builtin_prefetch(vb + pairs.second[k + 16]);
        if (nulls)
        {
          const bool na = a.isNull(i), nb = b.isNull(j);
          if (na || nb)
          {
            if (na != nb) differs(i, j);
            continue;
          }
        }
        if (va[i] == vb[j]) continue;
        if (!numbersAgree(static_cast<double>(va[i]), static_cast<double>(vb[j]), tolerance, observed)) differs(i, j);
      }
    }

    template <class Differs>
    void compareStrings(const ParquetColumn& a, const ParquetColumn& b, const RowPairs& pairs, const PairRange& range, Differs&& differs)
    {
      const auto& oa = a.offsets();
      const auto& ob = b.offsets();
      const char* ca = a.chars().data();
      const char* cb = b.chars().data();
      const bool nulls = !a.validity().empty() || !b.validity().empty();
      for (std::size_t k = range.begin; k < range.end; ++k)
      {
        const std::size_t i = pairs.firstRow(k) - range.offset;
        const std::size_t j = pairs.secondRow(k);
        if (!pairs.identity)
        {
          // Offsets of a later row, characters of a nearer one (their offsets are in cache by then).
          if (k + 16 < range.end) __builtin_prefetch(ob.data() + pairs.second[k + 16]);
          if (k + 8 < range.end) __builtin_prefetch(cb + ob[pairs.second[k + 8]]);
        }
        if (nulls && (a.isNull(i) || b.isNull(j)))
        {
          if (a.isNull(i) != b.isNull(j)) differs(i, j);
          continue;
        }
        const auto la = oa[i + 1] - oa[i], lb = ob[j + 1] - ob[j];
        if (la != lb || std::memcmp(ca + oa[i], cb + ob[j], static_cast<std::size_t>(la)) != 0) differs(i, j);
      }
    }
  } // namespace

  void ColumnComparison::run(const ParquetColumn& a, const ParquetColumn& b, const PairRange& range, ColumnOutcome& outcome) const
  {
    const auto differs = [&](std::size_t i, std::size_t j) {
      ++outcome.count;
      if (limit > 0 && static_cast<std::int64_t>(outcome.lines.size()) >= limit) return;
      const std::size_t row = i + range.offset;
      const std::string where = by_position ? "row " + std::to_string(row + 1) : RowMatching::keyText(keys, row);
      outcome.lines.push_back("column '" + a.name() + "', " + where + ": " + cellText(a, i) + " vs. " + cellText(b, j));
    };
    switch (a.type())
    {
      case ParquetType::Int32: compareNumbers<std::int32_t>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::Int64: compareNumbers<std::int64_t>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::Float: compareNumbers<float>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::Double: compareNumbers<double>(a, b, pairs, range, tolerance, differs, outcome.observed); break;
      case ParquetType::String: compareStrings(a, b, pairs, range, differs); break;
      default:
        for (std::size_t k = range.begin; k < range.end; ++k)
        {
          const std::size_t i = pairs.firstRow(k) - range.offset;
          const std::size_t j = pairs.secondRow(k);
          if (!cellsAgree(a, i, b, j, tolerance, outcome.observed)) differs(i, j);
        }
    }
  }
} // namespace Zelvor
