/*
 * Tests ParquetTableComparator on prepared Parquet files looked up by case name, mostly compared
 * against "base". compare returns an equal flag, separate schema, key and value difference lines,
 * row counts and observed tolerances. dumpToTsv writes a table as TSV sorted by key. The
 * table-driven test applies a tweak lambda to the byId defaults. Later tests check counts, errors,
 * TSV escaping, non-native column types, and that results don't change with row-group layout or
 * the ThreadBudget thread count.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/analysis/tablecompare/ParquetTableComparator.h>

#include <CompareCases.h>
#include <TestSupport.h>

#include <gtest/gtest.h>


using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Maps a case name to the string compareCase gives for it, which compare and dumpToTsv take as
  // the file to read.
  std::string table(const std::string& name) { return compareCase(name); }

  // Keys rows on "id" and leaves every other setting at its default.
  KeyedTableCompareSettings byId()
  {
    KeyedTableCompareSettings settings;
    settings.primary_key = {"id"};
    return settings;
  }

  // Each line gets its own trailing newline, so an empty list joins to "" and expectations can be
  // written as one string.
  std::string joined(const std::vector<std::string>& lines)
  {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }
} // namespace

TEST(ParquetTableComparator, ComparesPyarrowTablesByKey)
{
  // second names the file compared against "base", and tweak adjusts the settings; schema, keys
  // and values are the expected joined difference lines.
  struct Case
  {
    std::string second;
    std::function<void(KeyedTableCompareSettings&)> tweak;
    bool equal;
    std::string schema, keys, values;
  };
  const auto none = [](KeyedTableCompareSettings&) {};
  // within_ratio differs as 100 vs. 101, a ratio of 1.01: it fails by default, passes with ratio
  // 1.02, and still fails with absdiff 0.5 because the difference is 1. within_absdiff has 0 vs.
  // 0.001: absdiff 0.01 accepts it, but even ratio 1e9 does not. max_reported = 1 keeps only the
  // first line, and schema_only ignores values. An empty key compares by position ("row 2").
  const std::vector<Case> table_of_cases = {
    {"same", none, true, "", "", ""},
    {"shuffled", none, true, "", "", ""},
    {"within_ratio", none, false, "", "", "column 'value', key (id=6): 100 vs. 101\n"},
    {"within_ratio", [](auto& s) { s.ratio = 1.02; }, true, "", "", ""},
    {"within_ratio", [](auto& s) { s.absdiff = 0.5; }, false, "", "", "column 'value', key (id=6): 100 vs. 101\n"},
    {"within_absdiff", [](auto& s) { s.absdiff = 0.01; }, true, "", "", ""},
    {"within_absdiff", [](auto& s) { s.ratio = 1e9; }, false, "", "", "column 'value', key (id=4): 0 vs. 0.001\n"},
    {"value_differs", none, false, "", "", "column 'name', key (id=2): 'beta' vs. 'BETA'\n"},
    {"value_differs", [](auto& s) { s.ignore_columns = {"name"}; }, true, "", "", ""},
    {"null_differs", none, false, "", "", "column 'count', key (id=1): 10 vs. null\n"},
    {"list_reordered", none, false, "", "", "column 'tags', key (id=5): [\"x\",\"y\",\"z\"] vs. [\"z\",\"x\",\"y\"]\n"},
    {"list_reordered", [](auto& s) { s.unordered_lists = true; }, true, "", "", ""},
    {"struct_differs", none, false, "", "",
     "column 'part', key (id=4): {\"a\":4,\"b\":\"four\"} vs. {\"a\":4,\"b\":\"FOUR\"}\n"},
    {"key_missing", none, false, "", "key (id=7) only in the first table\n", ""},
    {"duplicate_key", none, false, "", "key (id=3) occurs more than once in the second table\n", ""},
    {"column_missing", none, false, "column 'count' is missing in the second table\n", "", ""},
    {"type_differs", none, false, "column 'count' has type int32 in the first table and int64 in the second\n", "", ""},
    {"two_differences", none, false, "", "",
     "column 'name', key (id=5): 'delta' vs. 'DELTA'\ncolumn 'value', key (id=2): 2 vs. 2.5\n"},
    {"two_differences", [](auto& s) { s.max_reported = 1; }, false, "", "", "column 'name', key (id=5): 'delta' vs. 'DELTA'\n"},
    {"two_differences", [](auto& s) { s.schema_only = true; }, true, "", "", ""},
    {"value_differs", [](auto& s) { s.primary_key.clear(); }, false, "", "", "column 'name', row 2: 'beta' vs. 'BETA'\n"},
  };
  for (const auto& c : table_of_cases)
  {
    // Each case starts from fresh byId settings, so tweaks don't carry over.
    KeyedTableCompareSettings settings = byId();
    c.tweak(settings);
    SCOPED_TRACE(c.second);
    const auto result = ParquetTableComparator::compare(table("base"), table(c.second), settings);
    EXPECT_EQ(result.equal, c.equal);
    EXPECT_EQ(joined(result.schema_differences), c.schema);
    EXPECT_EQ(joined(result.key_differences), c.keys);
    EXPECT_EQ(joined(result.value_differences), c.values);
  }
}

// The observed maxima are recorded even when within tolerance: 101/100 gives max_ratio 1.01, and
// 101-100 gives max_absdiff 1.0.
TEST(ParquetTableComparator, CountsRowsAndObservedDifferences)
{
  auto settings = byId();
  settings.ratio = 1.02;
  auto result = ParquetTableComparator::compare(table("base"), table("within_ratio"), settings);
  EXPECT_TRUE(result.equal);
  EXPECT_EQ(result.rows_first, 8u);
  EXPECT_EQ(result.rows_second, 8u);
  EXPECT_EQ(result.rows_compared, 8u);
  EXPECT_DOUBLE_EQ(result.max_ratio, 1.01);
  EXPECT_DOUBLE_EQ(result.max_absdiff, 1.0);
  EXPECT_EQ(result.primary_key, std::vector<std::string>{"id"});

  settings.max_reported = 1;
  result = ParquetTableComparator::compare(table("base"), table("two_differences"), settings);
  // Two differences were found and one was listed, so one is not_listed; all 8 rows are still
  // compared.
  EXPECT_EQ(result.not_listed, 1u);
  EXPECT_EQ(result.rows_compared, 8u);

  result = ParquetTableComparator::compare(table("base"), table("key_missing"), byId());
  // rows_compared counts keys present in both tables: key_missing has 7 rows, so 7.
  EXPECT_EQ(result.rows_second, 7u);
  EXPECT_EQ(result.rows_compared, 7u);
}

TEST(ParquetTableComparator, MissingKeyColumnAndMissingFile)
{
  auto settings = byId();
  // A key column of neither table is a wrong parameter; of one table only, a difference.
  settings.primary_key = {"nope"};
  EXPECT_THROW(ParquetTableComparator::compare(table("base"), table("same"), settings), Exception::InvalidParameter);
  settings.primary_key = {"count"};
  // Here the key is missing from the second table only, so it becomes a schema difference with no
  // rows compared, not an exception.
  const auto result = ParquetTableComparator::compare(table("base"), table("column_missing"), settings);
  EXPECT_FALSE(result.equal);
  EXPECT_NE(joined(result.schema_differences).find("primary-key column 'count' is missing in the second table\n"), std::string::npos);
  EXPECT_EQ(result.rows_compared, 0u);
  EXPECT_THROW(ParquetTableComparator::compare(table("base"), table("absent"), byId()), Exception::FileNotFound);
}

TEST(ParquetTableComparator, DumpsSortedByKey)
{
  ScratchDir dir;
  const auto tsv = dir / "dump.tsv";
  // The rows come out sorted by id whatever the input order. A null prints as an empty field, an
  // empty list as [], NaN as "NaN", and an embedded tab as \t.
  ParquetTableComparator::dumpToTsv(table("shuffled"), tsv.string(), byId());
  const std::string expected =
    "id\tname\tvalue\tsmall\tcount\ttags\tpart\n"
    "1\talpha\t1.5\t1.5\t10\t[\"x\",\"y\"]\t{\"a\":1,\"b\":\"one\"}\n"
    "2\tbeta\t2\t2.5\t20\t[]\t\n"
    "3\t\t\t3.5\t30\t\t{\"a\":3,\"b\":null}\n"
    "4\tgamma\t0\t\t40\t[\"z\"]\t{\"a\":4,\"b\":\"four\"}\n"
    "5\tdelta\t-3.25\t4.5\t\t[\"x\",\"y\",\"z\"]\t{\"a\":5,\"b\":\"five\"}\n"
    "6\talpha\t100\t5.5\t60\t[\"q\"]\t{\"a\":6,\"b\":\"six\"}\n"
    "7\tbeta\t1e-300\t6.5\t70\t[\"r\",\"s\"]\t{\"a\":7,\"b\":\"seven\"}\n"
    "8\ttab\\there\tNaN\t7.5\t80\t[\"t\"]\t{\"a\":8,\"b\":\"eight\"}\n";
  EXPECT_EQ(readFile(tsv), expected);
  // The same rows in another order dump to the same text.
  const auto again = dir / "again.tsv";
  ParquetTableComparator::dumpToTsv(table("base"), again.string(), byId());
  EXPECT_EQ(readFile(again), expected);

  auto bad = byId();
  bad.primary_key = {"nope"};
  // A bad key is refused before any output exists, as the check on bad.tsv below confirms.
  EXPECT_THROW(ParquetTableComparator::dumpToTsv(table("base"), (dir / "bad.tsv").string(), bad), Exception::InvalidParameter);
  EXPECT_THROW(ParquetTableComparator::dumpToTsv(table("base"), (dir / "no/such/dir.tsv").string(), byId()),
               Exception::UnableToCreateFile);
  EXPECT_FALSE(fs::exists(dir / "bad.tsv"));
  // Binary values as text (printable bytes as they are, others as \xHH, a backslash doubled),
  // then escaped for TSV like any text.
  ParquetTableComparator::dumpToTsv(table("binary"), (dir / "binary.tsv").string(), byId());
  EXPECT_EQ(readFile(dir / "binary.tsv"), "id\tblob\n1\tab\\\\x09\\\\x0a\\\\x00\\\\xff\n2\t\n3\tback\\\\\\\\slash\n");
}

TEST(ParquetTableComparator, ColumnsOfOtherTypesCompareAndDumpAsText)
{
  // Columns of types outside the native set, such as the timestamp "when", compare by their text
  // form, and a change is reported with quoted text.
  auto result = ParquetTableComparator::compare(table("odd_types"), table("odd_types_same"), byId());
  EXPECT_TRUE(result.equal) << joined(result.schema_differences) << joined(result.value_differences);
  result = ParquetTableComparator::compare(table("odd_types"), table("odd_types_changed"), byId());
  EXPECT_EQ(joined(result.value_differences), "column 'when', key (id=2): '2024-01-01 12:00:01.000' vs. '2024-01-02 12:00:01.000'\n");
  result = ParquetTableComparator::compare(table("odd_types"), table("base"), byId());
  EXPECT_NE(joined(result.schema_differences).find("column 'when' is missing in the second table"), std::string::npos);

  ScratchDir dir;
  ParquetTableComparator::dumpToTsv(table("odd_types_same"), (dir / "odd.tsv").string(), byId());
  EXPECT_EQ(readFile(dir / "odd.tsv"), "id\twhen\tprice\n"
                                       "1\t2024-01-01 12:00:00.000\t1.10\n"
                                       "2\t2024-01-01 12:00:01.000\t\n"
                                       "3\t2024-01-01 12:00:02.000\t3.30\n");
}

// Numbered and sparse ids, a second table in many row groups (of one size or not), any thread count:
// the same differences, listed in the first table's row order.
TEST(ParquetTableComparator, SameDifferencesWhateverTheRowGroupsAndThreads)
{
  // Saved so that the thread count can be put back after the loops change it.
  const int threads_before = static_cast<int>(ThreadBudget::threads());
  for (const std::string name : {"numbered", "sparse"})
  {
    // The id text of a row is the row itself for "numbered" and row*1000003-7 for "sparse"; for
    // example, row 17 gives 17000044.
    const auto id = [&](long row) { return std::to_string(name == "numbered" ? row : row * 1000003 - 7); };
    for (const std::string second : {"_second", "_second_uneven"})
    {
      for (const int threads : {1, 3, 8})
      {
        SCOPED_TRACE(name + second + " with " + std::to_string(threads) + " threads");
        ThreadBudget::set(static_cast<unsigned>(threads));
        const auto result = ParquetTableComparator::compare(table(name + "_first"), table(name + second), byId());
        EXPECT_EQ(result.rows_compared, 1000u);
        EXPECT_TRUE(result.key_differences.empty()) << joined(result.key_differences);
        // Columns in the first table's order, then rows.
        EXPECT_EQ(joined(result.value_differences), "column 'label', key (id=" + id(500) + "): 'row19' vs. 'changed'\n" +
                           "column 'value', key (id=" + id(17) + "): 4.25 vs. 5.25\n" +
                           "column 'flag', key (id=" + id(999) + "): true vs. false\n" +
                           "column 'maybe', key (id=" + id(20) + "): null vs. 5\n");
      }
    }
  }
  ThreadBudget::set(static_cast<unsigned>(threads_before));
}
