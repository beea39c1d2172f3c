/*
 * Runs the keyed comparison of two Parquet tables, the check of one table against a QPX view, and
 * the key-sorted TSV dump. A comparison is one KeyedComparison whose run() goes schemas, then row
 * matching, then values. compareSchemas_ fills comparable_, textual_ and key_usable_, which the
 * later steps read. openReaders_ must run before any loop that calls reader1_of_ or reader2_of_.
 * Schema and key differences go through DifferenceListing objects bound to the result's lists and
 * its one not_listed count; value differences come back per column as ColumnOutcome and are merged
 * in column order.
 */
#include <zelvor/analysis/tablecompare/ParquetTableComparator.h>

#include <zelvor/analysis/tablecompare/ColumnComparison.h>
#include <zelvor/analysis/tablecompare/DifferenceListing.h>
#include <zelvor/analysis/tablecompare/RowMatching.h>
#include <zelvor/analysis/tablecompare/TableCells.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/qpx/QPXSchema.h>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace Zelvor
{
  using namespace TableCells;

  namespace
  {
    const char* ordinal(int table) { return table == 0 ? "first" : "second"; }

    // The settings' key wins; else the key of the QPX view that the table's 'file_type' names; an
    // empty result makes the caller match rows by position. Only the reader given is consulted, so
    // compare() derives the key from the first table alone.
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

    bool hasEntry(const std::vector<std::string>& list, const std::string& name)
    {
      return std::find(list.begin(), list.end(), name) != list.end();
    }

    // A key column the user named must be in at least one table; in one only is a difference.
    void requireKeyColumns(const KeyedTableCompareSettings& settings, const std::vector<const ParquetFileReader*>& readers)
    {
      // Throws only when no table has the column; a key column held by one table only passes here
      // and is listed later by compareSchemas_, which also stops row matching.
      for (const auto& name : settings.primary_key)
      {
        const bool somewhere = std::any_of(readers.begin(), readers.end(),
                                           [&](const ParquetFileReader* reader) { return hasEntry(reader->columnNames(), name); });
        if (!somewhere)
        {
          std::string files;
          // Joins the paths as 'a' or 'b' for the message.
          for (const auto* reader : readers) files += (files.empty() ? "'" : " or '") + reader->path() + "'";
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "primary-key column '" + name + "' is not a column of " + files);
        }
      }
    }

    struct ColumnInfo
    {
      const ParquetField* field = nullptr; // null for a column of a type the reader cannot model
      std::string unsupported_type;
    };

    // Merges the modelled fields and the columns the reader cannot model into one map by name, so
    // later lookups need a single find per table.
    std::map<std::string, ColumnInfo> columnsOf(const ParquetFileReader& reader)
    {
      std::map<std::string, ColumnInfo> columns;
      for (const auto& field : reader.schema().fields) columns[field.name].field = &field;
      for (const auto& unsupported : reader.unsupportedColumns()) columns[unsupported.name].unsupported_type = unsupported.type;
      return columns;
    }

    // The modelled type's text when there is one, else the reader's name for the unsupported type;
    // used both in messages and to decide whether a type difference is listed.
    std::string columnTypeText(const ColumnInfo& info) { return info.field ? typeText(*info.field) : info.unsupported_type; }

    // The row count shared by every row group but the last (which holds no more); 0 when the row
    // groups differ in size.
    std::size_t uniformRowGroupRows(const ParquetFileReader& reader)
    {
      const int groups = reader.rowGroupCount();
      // A table without row groups gives 0, which sends compareColumn_ to a whole-column read.
      if (groups == 0) return 0;
      const auto rows = static_cast<std::size_t>(reader.rowGroupRowCount(0));
      for (int g = 1; g < groups; ++g)
      {
        const auto here = static_cast<std::size_t>(reader.rowGroupRowCount(g));
        // A later group larger than the first, or a smaller one that is not the last, breaks the
        // uniform split. Example: groups of 100, 100, 40 give 100; 100, 40, 100 give 0; 100, 120
        // give 0.
        if (here > rows || (here < rows && g + 1 < groups)) return 0;
      }
      return rows;
    }
  } // namespace

  namespace
  {
    // One comparison of two tables, step by step: schemas, rows, values.
    class KeyedComparison
    {
    public:
      // Opens both readers here, so file problems throw from the constructor. The two listings
      // bind to result_'s vectors and not_listed, which works because result_ is declared, and so
      // built, before them.
      KeyedComparison(const std::string& first, const std::string& second, const KeyedTableCompareSettings& settings)
        : first_(first), second_(second), settings_(settings), reader1_(first), reader2_(second),
          schema_listing_(result_.schema_differences, result_.not_listed, settings.max_reported),
          key_listing_(result_.key_differences, result_.not_listed, settings.max_reported)
      {
        result_.rows_first = static_cast<std::uint64_t>(reader1_.rowCount());
        result_.rows_second = static_cast<std::uint64_t>(reader2_.rowCount());
        result_.primary_key = derivedKey(reader1_, settings);
        // A derived key is not checked here; compareSchemas_ lists its columns when missing or
        // unreadable.
        if (!settings.primary_key.empty()) requireKeyColumns(settings, {&reader1_, &reader2_});
      }

      KeyedTableCompareResult run()
      {
        compareSchemas_();
        // Without a usable key no rows are matched: only schema differences are reported and
        // rows_compared stays 0.
        if (!settings_.schema_only && key_usable_)
        {
          openReaders_();
          ParquetTable keys1;
          const RowPairs pairs = matchRows_(keys1);
          result_.rows_compared = pairs.size();
          compareValues_(pairs, keys1);
        }
        // Differences counted past the limit still make the tables unequal, so not_listed must be
        // 0 as well.
        result_.equal = result_.schema_differences.empty() && result_.key_differences.empty() &&
                        result_.value_differences.empty() && result_.not_listed == 0;
        return std::move(result_);
      }

    private:
      // Columns by name: the ones of one type in both tables (in the first table's order), and the
      // differences; whether the key can match rows.
      void compareSchemas_()
      {
        const auto columns1 = columnsOf(reader1_);
        const auto columns2 = columnsOf(reader2_);
        // Walks the first table's columns so comparable_ keeps their order, which fixes the order
        // in which value differences are listed.
        for (const auto& name : reader1_.columnNames())
        {
          const auto other = columns2.find(name);
          if (other == columns2.end())
          {
            schema_listing_.add([&] { return "column '" + name + "' is missing in the second table"; });
            continue;
          }
          const ColumnInfo& a = columns1.at(name);
          const ColumnInfo& b = other->second;
          // Modelled in both with one type: compared on typed values. Both unsupported with the
          // same type text: compared as text, so also recorded in textual_.
          if (a.field && b.field && sameType(*a.field, *b.field)) comparable_.push_back(name);
          else if (!a.field && !b.field && a.unsupported_type == b.unsupported_type)
          {
            comparable_.push_back(name);
            textual_.push_back(name);
          }
          else if (columnTypeText(a) != columnTypeText(b))
          {
            schema_listing_.add([&] {
              return "column '" + name + "' has type " + columnTypeText(a) + " in the first table and " + columnTypeText(b) +
                     " in the second";
            });
          }
        }
        // Only names absent from the first table are listed here; shared names were handled in the
        // first loop.
        for (const auto& name : reader2_.columnNames())
        {
          if (!columns1.count(name)) schema_listing_.add([&] { return "column '" + name + "' is missing in the first table"; });
        }
        // Each key column must be a modelled column in both tables; each missing or unreadable
        // side is listed on its own, so a column absent from both tables gives two lines.
        for (const auto& name : result_.primary_key)
        {
          for (int t = 0; t < 2; ++t)
          {
            const auto& columns = t == 0 ? columns1 : columns2;
            const auto found = columns.find(name);
            if (found == columns.end() || !found->second.field)
            {
              key_usable_ = false;
              schema_listing_.add([&] {
                return "primary-key column '" + name + "' is " + (found == columns.end() ? "missing" : "unreadable") +
                       " in the " + ordinal(t) + " table";
              });
            }
          }
          // Checked only while key_usable_ still holds: a key column readable in both tables but
          // not in comparable_ also turns row matching off.
          if (key_usable_ && !hasEntry(comparable_, name)) key_usable_ = false; // a type difference, listed above
        }
      }

      // Every thread reads through readers of its own.
      void openReaders_()
      {
        // Slot 0 reads through reader1_ and reader2_; slots 1 to threads_-1 get readers opened
        // here, in parallel, so own1_[0] and own2_[0] stay unopened. With one thread the loop has
        // no iterations.
        threads_ = static_cast<int>(ThreadBudget::threads());
        own1_.resize(static_cast<std::size_t>(threads_));
        own2_.resize(static_cast<std::size_t>(threads_));
        parallelFor(
          static_cast<std::size_t>(threads_ - 1),
          [&](std::size_t k) {
            own1_[k + 1].open(first_);
            own2_[k + 1].open(second_);
          },
          loopOptions_());
      }
      // The slot a loop hands its body picks the reader pair; this holds only because loopOptions_
      // caps every loop at threads_ threads.
      ParquetFileReader& reader1_of_(unsigned slot) { return slot == 0 ? reader1_ : own1_[slot]; }
      ParquetFileReader& reader2_of_(unsigned slot) { return slot == 0 ? reader2_ : own2_[slot]; }
      // The comparison's loops: plain threads (the serial steps between loops keep their core), at
      // most one per reader pair, so a loop's slot names its readers.
      ParallelForOptions loopOptions_() const
      {
        return {.threads = static_cast<unsigned>(threads_), .workers = ParallelWorkers::PlainThreads};
      }

      // Row pairs by key (the first table's key columns go to `keys1`), or by position without one.
      RowPairs matchRows_(ParquetTable& keys1)
      {
        RowPairs pairs;
        if (result_.primary_key.empty())
        {
          // By position, pair k is row k of both tables. Example: 10 rows against 7 give 7 pairs,
          // and rows 8 to 10 (1-based in the lines) are listed as only in the first table.
          pairs.identity = true;
          pairs.rows = static_cast<std::size_t>(std::min(result_.rows_first, result_.rows_second));
          for (std::uint64_t r = pairs.rows; r < result_.rows_first; ++r)
          {
            key_listing_.add([&] { return "row " + std::to_string(r + 1) + " only in the first table"; });
          }
          for (std::uint64_t r = pairs.rows; r < result_.rows_second; ++r)
          {
            key_listing_.add([&] { return "row " + std::to_string(r + 1) + " only in the second table"; });
          }
          return pairs;
        }
        ParquetTable keys2;
        // The two key tables are read at once, one per task; the tasks use reader1_ and reader2_,
        // which are distinct readers.
        parallelFor(
          2,
          [&](std::size_t k) {
            if (k == 0) keys1 = reader1_.readTable(result_.primary_key);
            else keys2 = reader2_.readTable(result_.primary_key);
          },
          loopOptions_());
        // keys1 stays filled for the caller, as ColumnComparison names rows in its reports by it.
        return RowMatching::match(keys1, keys2, key_listing_, threads_);
      }

      // The pairs (in the first table's row order) split by the first table's row groups.
      std::vector<PairRange> rangesByRowGroup_(const RowPairs& pairs) const
      {
        std::vector<PairRange> ranges;
        // start is the first row of group g in the first table, k the first pair not yet given to
        // a group.
        std::size_t start = 0, k = 0;
        for (int g = 0; g < reader1_.rowGroupCount(); ++g)
        {
          const std::size_t end = start + static_cast<std::size_t>(reader1_.rowGroupRowCount(g));
          PairRange range{k, k, start};
          // By position pairs and rows coincide, so the range is the group's rows cut at
          // pairs.rows. Example: 250 pairs over groups of 100 give [0,100), [100,200) and
          // [200,250), with offsets 0, 100 and 200.
          if (pairs.identity) range.end = k = std::min(end, pairs.rows);
          else
          {
            while (k < pairs.first.size() && pairs.first[k] < end) ++k;
            // Keyed pairs are in the first table's row order, as collect builds them, so one
            // forward scan splits them: the pairs whose first row lies below the group's end
            // belong to it.
            range.end = k;
          }
          // Keeps begin at most end; groups lying wholly past the pairs get an empty range, which
          // compareColumn_ skips without reading.
          range.begin = std::min(range.begin, range.end);
          ranges.push_back(range);
          start = end;
        }
        return ranges;
      }

      // Values, one column pair after the other, each with every thread.
      void compareValues_(const RowPairs& pairs, const ParquetTable& keys1)
      {
        std::vector<std::string> value_columns;
        // Identity columns come from the first table's 'file_type' only.
        const std::vector<std::string> identity = identityColumns(reader1_);
        for (const auto& name : comparable_)
        {
          // Key columns are left out, as matched rows already agree on them.
          if (hasEntry(result_.primary_key, name) || hasEntry(settings_.ignore_columns, name)) continue;
          if (!settings_.with_ids && hasEntry(identity, name)) continue;
          value_columns.push_back(name);
        }
        // by_position is set exactly when there is no key; keys1 is then an empty table.
        const ColumnComparison comparison{pairs, keys1, result_.primary_key.empty(),
                                          Tolerance{settings_.ratio, settings_.absdiff, settings_.unordered_lists},
                                          settings_.max_reported};
        const std::vector<PairRange> ranges = rangesByRowGroup_(pairs);
        // Computed once for all columns; 0 makes compareColumn_ read the second table's column
        // whole.
        const std::size_t part_rows = uniformRowGroupRows(reader2_);
        DifferenceListing value_listing(result_.value_differences, result_.not_listed, settings_.max_reported);
        for (const auto& name : value_columns)
        {
          ColumnOutcome outcome = hasEntry(textual_, name) ? compareTextColumn_(name, comparison, pairs)
                                                           : compareColumn_(name, comparison, ranges, part_rows);
          result_.max_ratio = std::max(result_.max_ratio, outcome.observed.max_ratio);
          result_.max_absdiff = std::max(result_.max_absdiff, outcome.observed.max_absdiff);
          // Each column's lines are already cut to max_reported by compareColumn_; this listing
          // cuts again over all columns together, turning every line past the total limit into a
          // not_listed count.
          for (auto& line : outcome.lines) value_listing.add([&] { return std::move(line); });
          // The outcome's count covers all of the column's differences, so subtracting its lines
          // adds those counted but not listed. Example: max_reported 25 and 40 differences give 25
          // lines and 15 more in not_listed.
          result_.not_listed += outcome.count - outcome.lines.size();
        }
      }

      // A column of a type the tables do not model, compared as text.
      ColumnOutcome compareTextColumn_(const std::string& name, const ColumnComparison& comparison, const RowPairs& pairs)
      {
        ColumnOutcome outcome;
        // Both sides are read whole through the main readers and compared in one serial call over
        // every pair, starting at first-table row 0.
        const ParquetColumn a = reader1_.readColumnAsText(name);
        const ParquetColumn b = reader2_.readColumnAsText(name);
        comparison.run(a, ColumnParts::whole(b), PairRange{0, pairs.size(), 0}, outcome);
        return outcome;
      }

      // The second table's column whole (its rows pair up in any order): its row groups read in
      // parallel and kept apart when they are of one size (`part_rows`), else read as one column.
      // Then the first table's row groups, read and compared in parallel.
      ColumnOutcome compareColumn_(const std::string& name, const ColumnComparison& comparison,
                                   const std::vector<PairRange>& ranges, std::size_t part_rows)
      {
        // The name is in comparable_, so indexOf finds it in the second table's schema.
        const ParquetField& field = reader2_.schema().fields[static_cast<std::size_t>(reader2_.schema().indexOf(name))];
        const bool nested = field.type == ParquetType::List || field.type == ParquetType::Struct;
        // Lists, structs and row groups of uneven size are not split: groups2 0 leaves parts
        // empty, the parallel read does nothing, and the column is read whole below.
        const int groups2 = (nested || part_rows == 0) ? 0 : reader2_.rowGroupCount();
        std::vector<ParquetTable> parts(static_cast<std::size_t>(groups2));
        parallelFor(
          parts.size(),
          [&](std::size_t g, unsigned slot) { parts[g] = reader2_of_(slot).readRowGroup(static_cast<int>(g), {name}); },
          loopOptions_());
        // Declared outside the branches so the column b points to outlives the comparison loop;
        // parts, which b may point into instead, lives just as long.
        ParquetColumn whole(field);
        ColumnParts b;
        if (groups2 > 0)
        {
          for (const auto& part : parts) b.parts.push_back(&part.column(0));
          b.part_rows = part_rows;
        }
        else
        {
          whole = reader2_.readColumn(name);
          b = ColumnParts::whole(whole);
        }

        const int groups1 = reader1_.rowGroupCount();
        std::vector<ColumnOutcome> per_group(static_cast<std::size_t>(groups1));
        parallelFor(
          per_group.size(),
          [&](std::size_t g, unsigned slot) {
            const PairRange& range = ranges[g];
            // A group with no pairs is not even read.
            if (range.begin == range.end) return;
            // Each task reads its group through its slot's reader and writes only its own
            // per_group entry; b, keys and the const comparison are only read.
            const ParquetTable chunk = reader1_of_(slot).readRowGroup(static_cast<int>(g), {name});
            comparison.run(chunk.column(0), b, range, per_group[g]);
          },
          loopOptions_());
        // Row groups in order, so the listing does not depend on the thread count.
        ColumnOutcome outcome;
        for (auto& part : per_group)
        {
          outcome.count += part.count;
          outcome.observed.max_ratio = std::max(outcome.observed.max_ratio, part.observed.max_ratio);
          outcome.observed.max_absdiff = std::max(outcome.observed.max_absdiff, part.observed.max_absdiff);
          for (auto& line : part.lines)
          {
            // Applies the per-column limit across groups; the break stops listing only, as the
            // count and maxima above still sum over every group.
            if (settings_.max_reported > 0 && static_cast<std::int64_t>(outcome.lines.size()) >= settings_.max_reported) break;
            outcome.lines.push_back(std::move(line));
          }
        }
        return outcome;
      }

      const std::string first_, second_;
      const KeyedTableCompareSettings& settings_;
      ParquetFileReader reader1_, reader2_;
      KeyedTableCompareResult result_;
      DifferenceListing schema_listing_, key_listing_;
      std::vector<std::string> comparable_; // same type in both, in the first table's order
      std::vector<std::string> textual_;    // of those, the ones compared as text (types the tables do not model)
      bool key_usable_ = true;
      int threads_ = 1;
      // Slot readers; index 0 is left unopened, since slot 0 reads through reader1_ and reader2_.
      std::vector<ParquetFileReader> own1_, own2_;
    };
  } // namespace

  KeyedTableCompareResult ParquetTableComparator::compare(const std::string& first, const std::string& second,
                                                          const KeyedTableCompareSettings& settings)
  {
    // Throws from the constructor for unreadable files or for a key column no table holds.
    return KeyedComparison(first, second, settings).run();
  }

  KeyedTableCompareResult ParquetTableComparator::validate(const std::string& path, const std::string& view_name,
                                                           const KeyedTableCompareSettings& settings)
  {
    // Throws for an unknown view name before the file is opened.
    const QPXView& view = QPXSchema::view(view_name);
    ParquetFileReader reader(path);
    KeyedTableCompareResult result;
    result.rows_first = static_cast<std::uint64_t>(reader.rowCount());
    // The key only shapes the reported primary_key here; no rows are matched.
    result.primary_key = settings.primary_key.empty() ? view.primary_key : settings.primary_key;
    DifferenceListing schema_listing(result.schema_differences, result.not_listed, settings.max_reported);
    DifferenceListing key_listing(result.key_differences, result.not_listed, settings.max_reported);
    DifferenceListing value_listing(result.value_differences, result.not_listed, settings.max_reported);

    const auto columns = columnsOf(reader);
    std::vector<const ParquetField*> present;
    // Only the view's columns are checked; extra columns of the table are neither listed nor read.
    // present keeps those with the expected type, the only ones whose values are checked below.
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
    for (const auto& key : view.metadata_keys)
    {
      const auto found = metadata.find(key);
      // Only the key 'file_type' has its value checked; the other metadata keys need only be
      // present.
      if (found == metadata.end()) schema_listing.add([&] { return "file metadata '" + key + "' is missing"; });
      else if (key == "file_type" && found->second != view.file_type)
      {
        schema_listing.add([&] { return "file metadata 'file_type' is '" + found->second + "', expected '" + view.file_type + "'"; });
      }
    }

    if (!settings.schema_only)
    {
      // Every row counts as checked, though only some columns are read.
      result.rows_compared = result.rows_first;
      for (const ParquetField* expected : present)
      {
        const bool is_id = expected->name == view.idColumn();
        // Nullable columns are skipped unless they are the identity column, which is read even
        // when declared nullable, for its uniqueness check.
        if (expected->nullable && !is_id) continue;
        const ParquetColumn column = reader.readColumn(expected->name);
        const std::size_t nulls = column.nullCount();
        if (nulls > 0)
        {
          value_listing.add([&] {
            return "column '" + expected->name + "' holds " + std::to_string(nulls) + " null value(s) but may not be null";
          });
        }
        // Duplicates are found with a hash set over the int64 values, nulls skipped; each
        // occurrence after the first is listed, so a value held by three rows yields two lines.
        if (is_id)
        {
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

  void ParquetTableComparator::dumpToTsv(const std::string& path, const std::string& tsv_path, const KeyedTableCompareSettings& settings)
  {
    ParquetFileReader reader(path);
    // A user-given key column the table lacks throws here.
    if (!settings.primary_key.empty()) requireKeyColumns(settings, {&reader});
    const std::vector<std::string> key = derivedKey(reader, settings);
    const auto columns = columnsOf(reader);
    ParquetTable table;
    for (const auto& name : reader.columnNames())
    {
      // Every column is loaded, unsupported ones as text, so the whole table is in memory for
      // sorting.
      table.addColumn(columns.at(name).field ? reader.readColumn(name) : reader.readColumnAsText(name));
    }
    std::vector<std::size_t> key_columns;
    for (const auto& name : key)
    {
      // Only a key derived from 'file_type' can reach this, since a user-given key was checked
      // above.
      const long index = table.schema().indexOf(name);
      if (index < 0)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                    "the primary-key column '" + name + "' of its 'file_type' is missing");
      }
      key_columns.push_back(static_cast<std::size_t>(index));
    }
    // Sorts a permutation of row numbers instead of moving table rows; stable_sort keeps file
    // order among equal keys, and with no key the comparator never orders, so the file order
    // stays.
    std::vector<std::size_t> rows(table.rowCount());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t x, std::size_t y) {
      for (const std::size_t c : key_columns)
      {
        if (const int order = compareOrder(table.column(c), x, table.column(c), y)) return order < 0;
      }
      return false;
    });

    AtomicFileWriter writer(tsv_path);
    std::ostream& out = writer.stream();
    // Text is built in one string and written in chunks of about 1 MiB (1 << 20 bytes), keeping
    // writes few without holding the whole output.
    std::string lines;
    for (std::size_t c = 0; c < table.columnCount(); ++c)
    {
      if (c > 0) lines += '\t';
      lines += table.column(c).name();
    }
    lines += '\n';
    for (const std::size_t r : rows)
    {
      for (std::size_t c = 0; c < table.columnCount(); ++c)
      {
        if (c > 0) lines += '\t';
        appendCell(lines, table.column(c), r, TextStyle::Tsv);
      }
      lines += '\n';
      if (lines.size() >= (1u << 20))
      {
        // After a failed write the remaining rows are not built.
        if (!out.write(lines.data(), static_cast<std::streamsize>(lines.size()))) break; // commit() reports it
        lines.clear();
      }
    }
    // Writes what is left after the last full chunk; commit() comes after every write.
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    writer.commit();
  }
} // namespace Zelvor
