// KeyedTableCompare as a process, on tables written by pyarrow (tests/python/write_compare_cases.py).
#include <CompareCases.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

using namespace ZelvorTest;

namespace
{
  // Maps a case name written by the Python generator to its Parquet path.
  std::string table(const std::string& name) { return compareCase(name); }

  // Puts the binary first and sets ZELVOR_DISABLE_UPDATE_CHECK=ON in the child's environment only.
  ProcessResult compare(std::vector<std::string> args)
  {
    args.insert(args.begin(), toolBinary("KeyedTableCompare").string());
    return run(args, {{"ZELVOR_DISABLE_UPDATE_CHECK", "ON"}});
  }

  // Standard output without the framework's closing time line.
  std::string report(const std::string& out)
  {
    // Cuts at the first occurrence of the closing time line; if the line is absent, the whole
    // output is kept. This lets tests compare the report exactly.
    const auto closing = out.find("KeyedTableCompare took");
    return closing == std::string::npos ? out : out.substr(0, closing);
  }
} // namespace

TEST(KeyedTableCompare, TableOfCases)
{
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string expected; // part of the report
  };
  // The base table is in1 for every case, and each case supplies only in2 and its options.
  const std::string base = table("base");
  // Exit 0 means equal and 11 means differ. For example, "within_ratio" holds 101 where base has
  // 100 (ratio 1.01), so it passes with -ratio 1.02 and fails with 1.001. The trailing "" after
  // -ignore shows that an empty list entry is accepted, and "-pk" "" falls back to comparing rows
  // by position ("row 2").
  const std::vector<Case> table_of_cases = {
    {"equal (other compression, row groups and row order)", {"-in2", table("shuffled"), "-pk", "id"}, 0,
     "Summary:\n  rows: 8 vs. 8, compared: 8\n  max ratio observed:   1\n  max absdiff observed: 0\n  primary key: id\n  RESULT: equal\n"},
    {"within ratio", {"-in2", table("within_ratio"), "-pk", "id", "-ratio", "1.02"}, 0, "  max ratio observed:   1.01\n"},
    {"beyond ratio", {"-in2", table("within_ratio"), "-pk", "id", "-ratio", "1.001"}, 11,
     "Value differences (1):\n  column 'value', key (id=6): 100 vs. 101\n"},
    {"within absdiff", {"-in2", table("within_absdiff"), "-pk", "id", "-absdiff", "0.01"}, 0, "  RESULT: equal\n"},
    {"value differs", {"-in2", table("value_differs"), "-pk", "id"}, 11,
     "Value differences (1):\n  column 'name', key (id=2): 'beta' vs. 'BETA'\nSummary:\n"},
    {"ignored column", {"-in2", table("value_differs"), "-pk", "id", "-ignore", "name", ""}, 0, "  RESULT: equal\n"},
    {"null differs", {"-in2", table("null_differs"), "-pk", "id"}, 11, "  column 'count', key (id=1): 10 vs. null\n"},
    {"list order", {"-in2", table("list_reordered"), "-pk", "id", "-unordered_lists"}, 0, "  RESULT: equal\n"},
    {"key missing", {"-in2", table("key_missing"), "-pk", "id"}, 11,
     "Key differences (1):\n  key (id=7) only in the first table\nSummary:\n  rows: 8 vs. 7, compared: 7\n"},
    {"schema differs", {"-in2", table("column_missing"), "-pk", "id"}, 11,
     "Schema differences (1):\n  column 'count' is missing in the second table\n"},
    {"type differs", {"-in2", table("type_differs"), "-pk", "id"}, 11,
     "  column 'count' has type int32 in the first table and int64 in the second\n"},
    {"schema only", {"-in2", table("value_differs"), "-pk", "id", "-schema_only"}, 0, "  RESULT: equal\n"},
    {"fewer than min_rows", {"-in2", table("same"), "-pk", "id", "-min_rows", "9"}, 11,
     "Row count: '" + base + "' holds 8 row(s), at least 9 required\nRow count: '" + table("same") +
       "' holds 8 row(s), at least 9 required\nSummary:\n"},
    {"too few rows says differ", {"-in2", table("same"), "-pk", "id", "-min_rows", "9"}, 11, "  RESULT: differ\n"},
    {"every row missing", {"-in2", table("empty"), "-pk", "id", "-verbose", "1"}, 11, "Key differences (8):\n"},
    {"listing limit", {"-in2", table("two_differences"), "-pk", "id", "-max_reported", "1"}, 11,
     "  primary key: id\n  1 further difference(s) not shown (see 'max_reported')\n  RESULT: differ\n"},
    {"empty pk entries are dropped: rows by position", {"-in2", table("value_differs"), "-pk", ""}, 11,
     "  column 'name', row 2: 'beta' vs. 'BETA'\n"},
    {"verbose 1 lists differences without summary", {"-in2", table("value_differs"), "-pk", "id", "-verbose", "1"}, 11,
     "Value differences (1):\n  column 'name', key (id=2): 'beta' vs. 'BETA'\n"},
  };
  // SCOPED_TRACE tags every failure with the case name, since all cases share the same EXPECTs.
  for (const auto& c : table_of_cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-in1", base};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = compare(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    // Only a substring is required, so each case pins just the part of the report it is about.
    EXPECT_NE(report(result.out).find(c.expected), std::string::npos) << result.out;
  }
}

TEST(KeyedTableCompare, VerbosityLevels)
{
  // 0: nothing, yet the exit code tells equal from differ.
  auto result = compare({"-in1", table("base"), "-in2", table("value_differs"), "-pk", "id", "-verbose", "0"});
  EXPECT_EQ(result.exit_code, 11);
  // At verbosity 0 the exit code is the only output, whether the tables differ or not.
  EXPECT_EQ(report(result.out), "");
  result = compare({"-in1", table("base"), "-in2", table("same"), "-pk", "id", "-verbose", "0"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(report(result.out), "");
  // 1: quiet when equal.
  result = compare({"-in1", table("base"), "-in2", table("same"), "-pk", "id", "-verbose", "1"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(report(result.out), "");
  // 1 with differences: the lists only.
  result = compare({"-in1", table("base"), "-in2", table("key_missing"), "-pk", "id", "-verbose", "1"});
  EXPECT_EQ(result.exit_code, 11);
  // Verbosity 1 prints the difference list without any Summary block.
  EXPECT_EQ(report(result.out), "Key differences (1):\n  key (id=7) only in the first table\n");
}

TEST(KeyedTableCompare, ModesAndFailures)
{
  ScratchDir dir;
  // Neither in2, schema nor out_tsv.
  auto result = compare({"-in1", table("base")});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("Error: 'in2' is required unless 'schema' or 'out_tsv' is given."), std::string::npos) << result.err;

  // out_tsv wins over in2 and schema.
  const auto tsv = (dir / "base.tsv").string();
  // With -out_tsv, in2, -schema and -pk only shape the dump: no comparison is made, so exit 0
  // holds even though value_differs would differ.
  result = compare({"-in1", table("shuffled"), "-in2", table("value_differs"), "-schema", "psm", "-out_tsv", tsv, "-pk", "id"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(report(result.out), "Wrote " + tsv + "\n");
  // The dump starts with a tab-separated header in the table's column order; 33 characters reach
  // the start of the sixth column name.
  EXPECT_EQ(readFile(tsv).substr(0, 33), "id\tname\tvalue\tsmall\tcount\ttags\tpa");
  // Dumps that cannot be made say why, with the exit code of the cause; nothing is written.
  result = compare({"-in1", table("base"), "-out_tsv", (dir / "bad.tsv").string(), "-pk", "nope"});
  // An unknown key column fails before any file is opened for writing, so bad.tsv never appears.
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("primary-key column 'nope' is not a column of '" + table("base") + "'"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir / "bad.tsv"));
  result = compare({"-in1", table("base"), "-out_tsv", (dir / "no_such_folder" / "out.tsv").string(), "-pk", "id"});
  // A missing parent folder is a write error, exit code 5, and the message names the file.
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_NE(result.err.find("Unable to write file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("out.tsv"), std::string::npos) << result.err;

  // Wrong parameters: a key column of neither table, a tolerance that is not a number.
  result = compare({"-in1", table("base"), "-in2", table("same"), "-pk", "id", "nope"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("primary-key column 'nope' is not a column of"), std::string::npos) << result.err;
  for (const char* option : {"-ratio", "-absdiff"})
  {
    result = compare({"-in1", table("base"), "-in2", table("same"), "-pk", "id", option, "nan"});
    EXPECT_EQ(result.exit_code, 6) << option;
    // option + 1 skips the leading dash, so "-ratio" is reported as parameter 'ratio'.
    EXPECT_NE(result.err.find(std::string("Invalid value 'nan' for float parameter '") + (option + 1) + "' given."),
              std::string::npos)
      << result.err;
  }

  // schema with in2 validates in1 only.
  result = compare({"-in1", table("base"), "-in2", table("same"), "-schema", "psm", "-min_rows", "9"});
  EXPECT_EQ(result.exit_code, 11);
  const std::string out = report(result.out);
  EXPECT_NE(out.find("Row count: '" + table("base") + "' holds 8 row(s), at least 9 required\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Row count: '" + table("same")), std::string::npos) << out;
  EXPECT_NE(out.find("  column 'peptidoform' (string) is missing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  view: psm, rows: 8\n  primary key: reference_file_name, scan, peptidoform, precursor_charge\n"),
            std::string::npos)
    << out;

  // min_rows 0 always passes, also for empty tables; in validate mode only in1 is counted.
  result = compare({"-in1", table("empty"), "-in2", table("empty"), "-pk", "id", "-min_rows", "0"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(report(result.out).find("  rows: 0 vs. 0, compared: 0\n"), std::string::npos) << result.out;

  // A missing table is the framework's input error.
  result = compare({"-in1", table("base"), "-in2", (dir / "absent.parquet").string()});
  // Exit code 1 marks the missing in2 as an input error.
  EXPECT_EQ(result.exit_code, 1);
}

// A damaged compressed page is a corrupt input (exit 3) on either side, named with the cause.
TEST(KeyedTableCompare, CorruptCompressedPageIsACorruptInput)
{
  // Each order is run, so the damaged table is met both as in1 and as in2; the message must name
  // it either way.
  for (const auto& [in1, in2] : {std::pair{table("corrupt_page"), table("corrupt_page_source")},
                                 std::pair{table("corrupt_page_source"), table("corrupt_page")}})
  {
    const auto result = compare({"-in1", in1, "-in2", in2, "-pk", "id"});
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_NE(result.err.find("Error: Unable to read file (" + table("corrupt_page") + ": "), std::string::npos)
      << result.err;
    EXPECT_NE(result.err.find("Corrupt snappy compressed data"), std::string::npos) << result.err;
  }
}
