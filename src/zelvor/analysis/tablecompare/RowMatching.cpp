/*
 * Pairs the rows of two key tables by equal keys, listing keys found in one table only and keys
 * repeated within a table. match() first tries keys that line up row by row, which give positional
 * pairs and no lines; a single non-null int64 key goes to a slot-per-value array when its values
 * are dense, else to an open-addressing table of keys; any other key is hashed over all its
 * columns. The matchers record into one Partners value, and collect turns it into pairs in the
 * first table's row order. For a repeated key the earliest row pairs and later ones are listed.
 */
#include <zelvor/analysis/tablecompare/RowMatching.h>

#include <zelvor/analysis/tablecompare/TableCells.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string_view>

namespace Zelvor
{
  using namespace TableCells;

  namespace
  {
    // Marks a missing row; match() refuses tables large enough for a row number to equal it.
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    // What a build over the first table and a probe with the second found.
    struct Partners
    {
      std::vector<std::uint32_t> of_first;    // per first-table row: its second-table row, or none
      std::vector<std::uint8_t> repeated;     // per first-table row: an earlier row has its key
      std::vector<std::uint32_t> only_second; // second-table rows whose key the first lacks
    };

    // Turns partners into pairs in the first table's order; lists the keys of one table only.
    RowPairs collect(const ParquetTable& keys1, const ParquetTable& keys2, const Partners& partners, DifferenceListing& listing)
    {
      RowPairs pairs;
      const std::size_t n1 = partners.of_first.size();
      // Each row pairs at most once on either side, so pairs never exceed the smaller row count.
      pairs.first.reserve(std::min(n1, keys2.rowCount()));
      pairs.second.reserve(std::min(n1, keys2.rowCount()));
      for (std::size_t i = 0; i < n1; ++i)
      {
        if (partners.of_first[i] != none)
        {
          pairs.first.push_back(static_cast<std::uint32_t>(i));
          pairs.second.push_back(partners.of_first[i]);
        }
        else if (!partners.repeated[i])
        {
          listing.add([&] { return RowMatching::keyText(keys1, i) + " only in the first table"; });
        }
      }
      for (const std::uint32_t r : partners.only_second)
      {
        listing.add([&] { return RowMatching::keyText(keys2, r) + " only in the second table"; });
      }
      return pairs;
    }

    // Records second-table row r as the partner of first-table row j (none: no such key).
    inline void pair(Partners& partners, std::uint32_t j, std::size_t r, const ParquetTable& keys2, DifferenceListing& listing)
    {
      // The first second-table row with a key takes the partner; later rows with that key are
      // listed as repeats and stay unpaired.
      if (j == none) partners.only_second.push_back(static_cast<std::uint32_t>(r));
      else if (partners.of_first[j] != none)
      {
        listing.add([&] { return RowMatching::keyText(keys2, r) + " occurs more than once in the second table"; });
      }
      else partners.of_first[j] = static_cast<std::uint32_t>(r);
    }

    bool keysLineUp(const ParquetTable& keys1, const ParquetTable& keys2)
    {
      const std::size_t rows = keys1.rowCount();
      if (rows != keys2.rowCount()) return false;
      for (std::size_t c = 0; c < keys1.columnCount(); ++c)
      {
        const ParquetColumn& a = keys1.column(c);
        const ParquetColumn& b = keys2.column(c);
        // An empty validity is taken as no nulls; only then are whole arrays compared at once,
        // else compareOrder runs row by row.
        const bool no_nulls = a.validity().empty() && b.validity().empty();
        if (a.type() == ParquetType::Int64 && no_nulls)
        {
          if (a.values<std::int64_t>() != b.values<std::int64_t>()) return false;
        }
        else if (a.type() == ParquetType::String && no_nulls)
        {
          if (a.offsets() != b.offsets() || a.chars() != b.chars()) return false;
        }
        else
        {
          for (std::size_t r = 0; r < rows; ++r)
          {
            if (compareOrder(a, r, b, r) != 0) return false;
          }
        }
      }
      return true;
    }

    // Keeps the smaller of `slot` and `value`, whatever other threads store there meanwhile.
    inline void keepSmaller(std::uint32_t& slot, std::uint32_t value)
    {
      // atomic_ref lets parallel tasks update plain vector elements; relaxed order suffices since
      // the values are read only after the loop.
      std::atomic_ref<std::uint32_t> shared(slot);
      std::uint32_t current = shared.load(std::memory_order_relaxed);
      // A failed compare_exchange_weak reloads current, so the loop ends once current is no larger
      // than value.
      while (value < current && !shared.compare_exchange_weak(current, value, std::memory_order_relaxed))
      {
      }
    }

    // One non-null int64 key whose values span at most a few times the row count (the usual
    // numbered ids): a slot per possible value, so a lookup is one array access. Build and probe
    // run in parallel; the earliest row of a repeated key wins, as in the sequential matchers,
    // and repeats are listed afterwards in row order.
    bool matchDenseInt64Keys(const ParquetTable& keys1, const ParquetTable& keys2, DifferenceListing& listing, Partners& partners,
                             int threads)
    {
      const auto& k1 = keys1.column(0).values<std::int64_t>();
      const auto& k2 = keys2.column(0).values<std::int64_t>();
      if (k1.empty()) return false;
      const auto [low_it, high_it] = std::minmax_element(k1.begin(), k1.end());
      const std::int64_t low = *low_it, high = *high_it;
      const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
      // Example: 1000 rows keyed 1 to 5000 give span 4999, within 4 × 1000 + 1024 = 5024, so slots
      // are used; keys 1 to 6000 go to matchInt64Keys instead.
      if (span > 4 * static_cast<std::uint64_t>(k1.size()) + 1024) return false;
      // Wrapping unsigned arithmetic maps low to 0 and high to span whatever the signs, so
      // negative keys need no special case.
      const auto slot_of = [&](std::int64_t key) { return static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(low); };
      const auto n1 = static_cast<std::int64_t>(k1.size()), n2 = static_cast<std::int64_t>(k2.size());
      std::vector<std::uint32_t> slots(span + 1, none);
      const ParallelForOptions options{static_cast<unsigned>(threads), 1, ParallelSchedule::Static};
      // Afterwards each slot holds the smallest first-table row with that value, whatever the
      // scheduling.
      parallelFor(
          k1.size(), [&](std::size_t i) { keepSmaller(slots[slot_of(k1[i])], static_cast<std::uint32_t>(i)); }, options);
      // Repeats counted per worker thread, each counter on a cache line of its own.
      struct alignas(64) RepeatCount
      {
        std::int64_t value = 0;
      };
      std::vector<RepeatCount> repeats_per_thread(parallelForThreads(k1.size(), options.threads));
      parallelFor(
          k1.size(),
          [&](std::size_t i, unsigned slot) {
            // A row is a repeat when an earlier row won its slot; per-thread sums avoid atomics on
            // the count.
            partners.repeated[i] = slots[slot_of(k1[i])] != static_cast<std::uint32_t>(i);
            repeats_per_thread[slot].value += partners.repeated[i];
          },
          options);
      std::int64_t repeats1 = 0;
      for (const RepeatCount& count : repeats_per_thread) repeats1 += count.value;
      // The serial pass lists repeats in row order, so the lines do not depend on threads; it is
      // skipped when there are none.
      for (std::int64_t i = 0; repeats1 > 0 && i < n1; ++i)
      {
        if (partners.repeated[i])
        {
          listing.add([&] { return RowMatching::keyText(keys1, i) + " occurs more than once in the first table"; });
        }
      }
      // Per second-table row: its first-table row (none: key missing there).
      std::vector<std::uint32_t> found(k2.size());
      parallelFor(
          k2.size(),
          [&](std::size_t r) {
            const std::int64_t key = k2[r];
            // Keys outside [low, high] have no slot; keys inside may hit an empty slot, which also
            // yields none.
            const std::uint32_t j = (key < low || key > high) ? none : slots[slot_of(key)];
            found[r] = j;
            // Among second-table rows with one key, the smallest row becomes the partner.
            if (j != none) keepSmaller(partners.of_first[j], static_cast<std::uint32_t>(r));
          },
          options);
      // Serial, in row order: a row that found a first-table row but is not its partner lost to an
      // earlier second-table row with the same key.
      for (std::int64_t r = 0; r < n2; ++r)
      {
        const std::uint32_t j = found[r];
        if (j == none) partners.only_second.push_back(static_cast<std::uint32_t>(r));
        else if (partners.of_first[j] != static_cast<std::uint32_t>(r))
        {
          listing.add([&] { return RowMatching::keyText(keys2, r) + " occurs more than once in the second table"; });
        }
      }
      return true;
    }

    // One non-null int64 key: open addressing with the keys in the slots, so a probe touches one
    // cache line.
    void matchInt64Keys(const ParquetTable& keys1, const ParquetTable& keys2, DifferenceListing& listing, Partners& partners)
    {
      const auto& k1 = keys1.column(0).values<std::int64_t>();
      const auto& k2 = keys2.column(0).values<std::int64_t>();
      struct Slot
      {
        std::int64_t key;
        std::uint32_t row;
      };
      // A power of two at least 1.5 times the rows, so the mask replaces a modulo; 100 rows need
      // 150 and get 256.
      std::size_t capacity = 16;
      while (capacity < k1.size() + k1.size() / 2) capacity <<= 1; // load factor at most 2/3
      const std::uint64_t mask = capacity - 1;
      std::vector<Slot> slots(capacity, Slot{0, none});
      const auto home = [&](std::int64_t key) { return mix(0, static_cast<std::uint64_t>(key)) & mask; };
      constexpr std::size_t ahead = 16;
      for (std::size_t i = 0; i < k1.size(); ++i)
      {
        // Prefetches the home slot of the row 16 ahead to hide memory latency.
        if (i + ahead < k1.size()) __builtin_prefetch(&slots[home(k1[i + ahead])]);
        std::uint64_t s = home(k1[i]);
        while (slots[s].row != none && slots[s].key != k1[i]) s = (s + 1) & mask;
        // The probe stops at an empty slot or the same key: a new key takes the slot, otherwise
        // the earlier row keeps it and this row is marked repeated.
        if (slots[s].row == none) slots[s] = Slot{k1[i], static_cast<std::uint32_t>(i)};
        else
        {
          partners.repeated[i] = 1;
          listing.add([&] { return RowMatching::keyText(keys1, i) + " occurs more than once in the first table"; });
        }
      }
      for (std::size_t r = 0; r < k2.size(); ++r)
      {
        if (r + ahead < k2.size()) __builtin_prefetch(&slots[home(k2[r + ahead])]);
        std::uint64_t s = home(k2[r]);
        while (slots[s].row != none && slots[s].key != k2[r]) s = (s + 1) & mask;
        // A probe ending at an empty slot hands pair() its row none, recording a second-table-only
        // key.
        pair(partners, slots[s].row, r, keys2, listing);
      }
    }

    // Folds one key column into the row hashes, column by column.
    void hashColumn(const ParquetColumn& column, std::vector<std::uint64_t>& hashes)
    {
      const std::size_t rows = column.size();
      // Non-null int64 and string columns hash straight from their arrays; other columns go
      // through hashCell cell by cell.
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
            const std::string_view text(chars + offsets[r], static_cast<std::size_t>(offsets[r + 1] - offsets[r]));
            hashes[r] = mix(hashes[r], std::hash<std::string_view>{}(text));
          }
          return;
        }
      }
      for (std::size_t r = 0; r < rows; ++r) hashes[r] = mix(hashes[r], hashCell(column, r));
    }

    bool keysEqual(const ParquetTable& a, std::size_t ra, const ParquetTable& b, std::size_t rb)
    {
      for (std::size_t c = 0; c < a.columnCount(); ++c)
      {
        if (compareOrder(a.column(c), ra, b.column(c), rb) != 0) return false;
      }
      return true;
    }

    // Any key: hashes of the typed key values, open addressing over row numbers.
    void matchAnyKeys(const ParquetTable& keys1, const ParquetTable& keys2, DifferenceListing& listing, Partners& partners)
    {
      const std::size_t n1 = keys1.rowCount(), n2 = keys2.rowCount();
      // Hashes start at 0 and take in each key column in turn, the same way for both tables.
      std::vector<std::uint64_t> h1(n1, 0), h2(n2, 0);
      for (std::size_t c = 0; c < keys1.columnCount(); ++c)
      {
        hashColumn(keys1.column(c), h1);
        hashColumn(keys2.column(c), h2);
      }
      std::size_t capacity = 16;
      while (capacity < 2 * n1) capacity <<= 1;
      const std::uint64_t mask = capacity - 1;
      std::vector<std::uint32_t> slots(capacity, none);
      for (std::size_t i = 0; i < n1; ++i)
      {
        for (std::uint64_t s = h1[i] & mask;; s = (s + 1) & mask)
        {
          const std::uint32_t j = slots[s];
          if (j == none)
          {
            slots[s] = static_cast<std::uint32_t>(i);
            break;
          }
          // Full hashes are compared first, so keysEqual runs only on likely matches.
          if (h1[j] == h1[i] && keysEqual(keys1, j, keys1, i))
          {
            partners.repeated[i] = 1;
            listing.add([&] { return RowMatching::keyText(keys1, i) + " occurs more than once in the first table"; });
            break;
          }
        }
      }
      for (std::size_t r = 0; r < n2; ++r)
      {
        std::uint32_t found = none;
        // Slots hold only the first row of each first-table key, so the first equal key found is
        // the earliest row.
        for (std::uint64_t s = h2[r] & mask; slots[s] != none; s = (s + 1) & mask)
        {
          const std::uint32_t j = slots[s];
          if (h1[j] == h2[r] && keysEqual(keys1, j, keys2, r))
          {
            found = j;
            break;
          }
        }
        pair(partners, found, r, keys2, listing);
      }
    }
  } // namespace

  // Text of the form key (name=value, name=value), with the key columns in order.
  std::string RowMatching::keyText(const ParquetTable& keys, std::size_t row)
  {
    std::string text = "key (";
    for (std::size_t c = 0; c < keys.columnCount(); ++c)
    {
      if (c > 0) text += ", ";
      text += keys.column(c).name() + "=" + cellText(keys.column(c), row);
    }
    return text + ")";
  }

  RowPairs RowMatching::match(const ParquetTable& keys1, const ParquetTable& keys2, DifferenceListing& listing, int threads)
  {
    const std::size_t n1 = keys1.rowCount(), n2 = keys2.rowCount();
    // Row numbers are uint32 with the maximum meaning none, so tables that reach it are refused.
    if (std::max(n1, n2) >= none)
    {
      throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "keyed comparison of tables of 2^32 rows or more");
    }
    // Keys equal row by row give positional pairs and no lines.
    if (keysLineUp(keys1, keys2))
    {
      RowPairs pairs;
      pairs.identity = true;
      pairs.rows = n1;
      return pairs;
    }
    Partners partners;
    partners.of_first.assign(n1, none);
    partners.repeated.assign(n1, 0);
    const ParquetColumn& first_key = keys1.column(0);
    // Both key columns must be free of nulls; only the first table's column type is checked.
    const bool one_int64_key = keys1.columnCount() == 1 && first_key.type() == ParquetType::Int64 &&
                               first_key.validity().empty() && keys2.column(0).validity().empty();
    if (one_int64_key)
    {
      // The dense matcher returns false before touching partners, so the fallback starts from a
      // fresh Partners.
      if (!matchDenseInt64Keys(keys1, keys2, listing, partners, std::max(threads, 1))) matchInt64Keys(keys1, keys2, listing, partners);
    }
    else matchAnyKeys(keys1, keys2, listing, partners);
    return collect(keys1, keys2, partners, listing);
  }
} // namespace Zelvor
