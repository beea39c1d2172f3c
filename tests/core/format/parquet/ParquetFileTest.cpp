/*
 * Tests the Parquet writer and reader against each other and against pyarrow, run through helper
 * Python scripts. It covers round trips under several codecs, streaming batches into row groups,
 * reading a pyarrow file with nested and unsupported columns, failed writes, bad settings and
 * unreadable inputs. Each test works in a ScratchDir, so entriesOf shows exactly what the writer
 * left behind. idNameSchema and idNameBatch build a two-column table whose content depends only on
 * the row id. Any row group can therefore be rebuilt from its first id and row count and compared
 * with what the reader returns.
 */
#include "ParquetTestTables.h"

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  // Sorted so comparisons with expected vectors don't depend on directory iteration order;
  // dot-prefixed temporary files are listed too, which the atomic-write checks rely on.
  std::vector<std::string> entriesOf(const fs::path& folder)
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // 'id' is built with false as the third scalar argument, while 'name' uses the default.
  ParquetSchema idNameSchema()
  {
    return ParquetSchema{{ParquetField::scalar("id", ParquetType::Int64, false), ParquetField::scalar("name", ParquetType::String)}};
  }

  // Ids run from first to first+rows-1, and an id divisible by 7 gets a null name, others "row
  // <id>". For example, first=0, rows=3 gives ids 0,1,2 with names null, "row 1", "row 2". Because
  // a row depends only on its id, idNameBatch(next, n) reproduces any slice of a streamed file.
  ParquetTable idNameBatch(std::int64_t first, std::int64_t rows)
  {
    ParquetTable batch(idNameSchema());
    for (std::int64_t i = first; i < first + rows; ++i)
    {
      batch.column(0).append(i);
      // Multiples of 7 put nulls in every batch and row group, starting at row 0.
      if (i % 7 == 0) batch.column(1).appendNull();
      else batch.column(1).append("row " + std::to_string(i));
    }
    return batch;
  }
} // namespace

TEST(ParquetFile, RoundTripThroughOurReaderAndPyarrow)
{
  // An empty level means the codec is given no explicit level; dictionary maps to the inverse of
  // plain_encoding.
  struct Case
  {
    ParquetCompression compression;
    std::optional<int> level;
    bool dictionary;
    bool statistics;
  };
  // Each codec gets a different encoding and statistics combination; only Gzip gets an explicit
  // level.
  const Case cases[] = {
    {ParquetCompression::Zstd, std::nullopt, true, true},
    {ParquetCompression::Snappy, std::nullopt, false, false},
    {ParquetCompression::Gzip, 9, true, true},
  };
  // roundTripTable has 4 rows, so row_group_rows = 3 must split the file into groups of 3 and 1.
  const ParquetTable table = roundTripTable();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(parquetCompressionName(c.compression));
    ScratchDir dir;
    const auto path = (dir / "table.parquet").string();
    ParquetWriteConfig config;
    config.compression = c.compression;
    config.compression_level = c.level;
    config.plain_encoding = !c.dictionary;
    config.write_statistics = c.statistics;
    config.row_group_rows = 3;
    // The table's own metadata also has a "producer" key, and expectSameTable compares metadata,
    // so the case passes only if the table's value wins over this config entry.
    config.key_value_metadata = {{"producer", "overridden by the table"}};
    ParquetFileWriter::writeTable(path, table, config);
    // Only the final file may remain after writeTable, with no temporary beside it.
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"table.parquet"});

    ParquetFileReader reader(path);
    EXPECT_EQ(reader.schema(), table.schema());
    EXPECT_TRUE(reader.unsupportedColumns().empty());
    EXPECT_EQ(reader.rowCount(), 4);
    // ASSERT, because the next checks index row groups 0 and 1.
    ASSERT_EQ(reader.rowGroupCount(), 2);
    EXPECT_EQ(reader.rowGroupRowCount(0), 3);
    EXPECT_EQ(reader.rowGroupRowCount(1), 1);
    expectSameTable(reader.readTable(), table);

    // The script gets the path, the codec name and the two flags as yes/no; a non-zero exit fails
    // the case and prints the script's stdout and stderr.
    const auto check = runPythonCheck("check_parquet_roundtrip.py",
                                      {path, parquetCompressionName(c.compression), c.dictionary ? "yes" : "no",
                                       c.statistics ? "yes" : "no"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    // Same input, same bytes.
    const auto again = (dir / "again.parquet").string();
    // The same table and config must give byte-identical output, so nothing that varies between
    // runs may enter the file.
    ParquetFileWriter::writeTable(again, table, config);
    EXPECT_EQ(readFile(again), readFile(path));
  }
}

// Ten batches of 1000 rows with 3000 rows per group give 10000 rows in groups of 3000, 3000, 3000
// and 1000, so batches must be merged across group boundaries.
TEST(ParquetFile, StreamsBatchesIntoRowGroupsAndReadsThemBack)
{
  ScratchDir dir;
  const auto path = (dir / "stream.parquet").string();
  ParquetWriteConfig config;
  config.row_group_rows = 3000;
  {
    // Scoped so the writer is finished before the reader opens the file.
    ParquetFileWriter writer;
    writer.open(path, idNameSchema(), config);
    for (int b = 0; b < 10; ++b) writer.writeBatch(idNameBatch(b * 1000, 1000));
    // Added after all batches, yet the reader sees it, so metadata reaches the file at close().
    writer.addMetadata("rows", "10000");
    EXPECT_EQ(writer.rowsWritten(), 10000);
    // Until close() the data sits under another name, so no partial file ever appears under path.
    EXPECT_FALSE(fs::exists(path)) << "nothing under the final name before close()";
    writer.close();
    EXPECT_FALSE(writer.isOpen());
  }
  ParquetFileReader reader(path);
  EXPECT_EQ(reader.metadata(), (std::map<std::string, std::string>{{"rows", "10000"}}));
  ASSERT_EQ(reader.rowGroupCount(), 4);
  std::int64_t next = 0;
  for (int g = 0; g < reader.rowGroupCount(); ++g)
  {
    // Columns are requested out of schema order and come back in the requested order, as the check
    // on column(0) shows.
    const ParquetTable group = reader.readRowGroup(g, {"name", "id"});
    ASSERT_EQ(static_cast<std::int64_t>(group.rowCount()), reader.rowGroupRowCount(g));
    EXPECT_EQ(group.column(0).name(), "name");
    // next is the first id of the group, e.g. 3000 for group 1, so regenerating that slice gives
    // the expected rows.
    const auto expected = idNameBatch(next, reader.rowGroupRowCount(g));
    expectSameColumn(group.column("id"), expected.column("id"));
    expectSameColumn(group.column("name"), expected.column("name"));
    next += reader.rowGroupRowCount(g);
  }
  EXPECT_EQ(next, 10000);
  // The last id of 10 × 1000 rows starting at 0 is 9999.
  EXPECT_EQ(reader.readColumn("id").values<std::int64_t>().back(), 9999);
  // Valid group indices are 0..3.
  EXPECT_THROW(reader.readRowGroup(4), Exception::OutOfRange);
  EXPECT_THROW(reader.readTable({"missing"}), Exception::ElementNotFound);
}

// The pyarrow-written sample has 3 row groups, a timestamp column "when" that the reader lists as
// unsupported, and nested lists and structs.
TEST(ParquetFile, ReadsWhatPyarrowWrites)
{
  ScratchDir dir;
  const auto path = (dir / "pyarrow.parquet").string();
  const auto written = runPythonCheck("write_parquet_sample.py", {path});
  ASSERT_EQ(written.exit_code, 0) << written.out << written.err;

  ParquetFileReader reader(path);
  // The unsupported column is reported by name and pyarrow type text; it does not appear in
  // schema(), as the comparison below shows.
  ASSERT_EQ(reader.unsupportedColumns().size(), 1u);
  EXPECT_EQ(reader.unsupportedColumns()[0].name, "when");
  EXPECT_EQ(reader.unsupportedColumns()[0].type, "timestamp[ms]");
  EXPECT_EQ(reader.metadata(), (std::map<std::string, std::string>{{"file_type", "sample"}, {"origin", "pyarrow"}}));
  EXPECT_EQ(reader.rowGroupCount(), 3);
  // A full read includes "when", so it must throw ConversionError, and the message must name the
  // column and its type.
  try
  {
    reader.readTable();
    FAIL() << "reading a timestamp column must fail";
  }
  catch (const Exception::ConversionError& e)
  {
    EXPECT_NE(std::string(e.what()).find("'when'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("timestamp[ms]"), std::string::npos) << e.what();
  }
  EXPECT_THROW(reader.readColumn("when"), Exception::ConversionError);

  using T = ParquetType;
  // Every column except "when", in the order schema() is expected to return them.
  ParquetSchema schema{{
    ParquetField::scalar("id", T::Int64),
    ParquetField::scalar("small", T::Int32),
    ParquetField::scalar("count", T::Int64),
    ParquetField::scalar("name", T::String),
    ParquetField::scalar("category", T::String),
    ParquetField::scalar("score", T::Double),
    ParquetField::scalar("ratio", T::Float),
    ParquetField::scalar("flag", T::Bool),
    ParquetField::list("tags", T::String),
    ParquetField::list("ints", T::Int64),
    ParquetField::structure("peak", {ParquetField::scalar("mz", T::Double), ParquetField::scalar("charge", T::Int32),
                                     ParquetField::list("labels", T::String)}),
    ParquetField::list("evidence", ParquetField::structure("element", {ParquetField::scalar("run", T::String),
                                                                       ParquetField::scalar("rt", T::Float)})),
  }};
  EXPECT_EQ(reader.schema(), schema) << reader.schema().toString();

  // Five rows in total; the metadata is copied because expectSameTable also compares metadata,
  // which was already checked above.
  ParquetTable expected(schema);
  expected.metadata() = reader.metadata();
  for (std::int64_t v : {10, 11, 12, 13, 14}) expected.column("id").append(v);
  // Takes int64 literals and narrows them for Int32 columns, so one literal form serves both
  // "small" and "count".
  auto appendOptional = [](ParquetColumn& column, std::initializer_list<std::optional<std::int64_t>> values) {
    for (const auto& v : values)
    {
      if (!v) column.appendNull();
      else if (column.type() == ParquetType::Int32) column.append(static_cast<std::int32_t>(*v));
      else column.append(*v);
    }
  };
  appendOptional(expected.column("small"), {-3, 0, std::nullopt, 127, 5});
  // 4000000000 is outside int32 range, which confirms "count" is read as int64.
  appendOptional(expected.column("count"), {0, 4000000000, 1, std::nullopt, 2});
  // nullptr stands for a null row.
  auto appendStrings = [](ParquetColumn& column, std::initializer_list<const char*> values) {
    for (const char* v : values)
    {
      if (v) column.append(v);
      else column.appendNull();
    }
  };
  appendStrings(expected.column("name"), {"PEPTIDE", "PEPTIDE", nullptr, "PROTEIN", "PEPTIDE"});
  appendStrings(expected.column("category"), {"target", "decoy", nullptr, "decoy", "target"});
  auto& score = expected.column("score");
  score.append(0.25);
  score.appendNull();
  score.append(3.5);
  score.append(-1.0);
  score.append(1e-300);
  auto& ratio = expected.column("ratio");
  ratio.append(1.5f);
  ratio.append(2.5f);
  ratio.appendNull();
  ratio.append(0.0f);
  ratio.append(-0.125f);
  auto& flag = expected.column("flag");
  flag.append(true);
  flag.appendNull();
  flag.append(false);
  flag.append(true);
  flag.append(false);
  // Elements followed by endListRow close one row, and endListRow with nothing pending adds an
  // empty list. The rows are ["a", null], [], null, ["b"], ["c","d","e"].
  auto& tags = expected.column("tags");
  tags.elements().append("a");
  tags.elements().appendNull();
  tags.endListRow();
  tags.endListRow();
  tags.appendNull();
  tags.appendList(std::vector<std::string>{"b"});
  tags.appendList(std::vector<std::string>{"c", "d", "e"});
  // The rows are [1,2], null, [3], [], [null,4].
  auto& ints = expected.column("ints");
  ints.appendList(std::vector<std::int64_t>{1, 2});
  ints.appendNull();
  ints.appendList(std::vector<std::int64_t>{3});
  ints.endListRow();
  ints.elements().appendNull();
  ints.elements().append(std::int64_t{4});
  ints.endListRow();
  // Child values followed by endStructRow form one struct row; appendNull on the struct adds a
  // null row with no child appends here. The rows are {400.5,2,[x,y]}, null, {401.25,null,null},
  // {402.0,3,[]}, {null,1,[z]}.
  auto& peak = expected.column("peak");
  peak.child("mz").append(400.5);
  peak.child("charge").append(2);
  peak.child("labels").appendList(std::vector<std::string>{"x", "y"});
  peak.endStructRow();
  peak.appendNull();
  peak.child("mz").append(401.25);
  peak.child("charge").appendNull();
  peak.child("labels").appendNull();
  peak.endStructRow();
  peak.child("mz").append(402.0);
  peak.child("charge").append(3);
  // endListRow with no elements makes labels an empty list, not null.
  peak.child("labels").endListRow();
  peak.endStructRow();
  peak.child("mz").appendNull();
  peak.child("charge").append(1);
  peak.child("labels").appendList(std::vector<std::string>{"z"});
  peak.endStructRow();
  // addItem appends one struct element, and evidence.endListRow closes a row holding every item
  // added since the previous row. The rows are [{r1,1.5}], [], null, [{r2,null},{null,2.75}],
  // [{r3,4.0}].
  auto& evidence = expected.column("evidence");
  auto& item = evidence.elements();
  auto addItem = [&item](const char* run, std::optional<float> rt) {
    if (run) item.child("run").append(run);
    else item.child("run").appendNull();
    if (rt) item.child("rt").append(*rt);
    else item.child("rt").appendNull();
    item.endStructRow();
  };
  addItem("r1", 1.5f);
  evidence.endListRow();
  evidence.endListRow();
  evidence.appendNull();
  addItem("r2", std::nullopt);
  addItem(nullptr, 2.75f);
  evidence.endListRow();
  addItem("r3", 4.0f);
  evidence.endListRow();

  // Naming only the supported columns avoids the ConversionError that "when" causes.
  std::vector<std::string> supported;
  for (const auto& field : schema.fields) supported.push_back(field.name);
  expectSameTable(reader.readTable(supported), expected);

  // Row group by row group: the dictionary column and the nested ones decode per group too.
  const ParquetTable second = reader.readRowGroup(1, {"category", "evidence"});
  // Group 1 holds table rows 2 and 3: category null and "decoy"; evidence null and a two-item
  // list. Element indices restart per group, so rt index 1 is the second item of row 3, 2.75.
  ASSERT_EQ(second.rowCount(), 2u);
  EXPECT_TRUE(second.column("category").isNull(0));
  EXPECT_EQ(second.column("category").stringAt(1), "decoy");
  EXPECT_TRUE(second.column("evidence").isNull(0));
  EXPECT_EQ(second.column("evidence").listSize(1), 2u);
  EXPECT_EQ(second.column("evidence").elements().child("rt").values<float>()[1], 2.75f);
}

// A writer that is dropped, refused or cannot open must leave neither a temporary file nor a
// changed target.
TEST(ParquetFile, FailedWritesLeaveNothingBehind)
{
  ScratchDir dir;
  const auto path = (dir / "out.parquet").string();

  // Destroyed without close(): the temporary sits beside the target while writing, then goes.
  {
    ParquetFileWriter writer;
    writer.open(path, idNameSchema());
    writer.writeBatch(idNameBatch(0, 100));
    // While writing, the only entry is a temporary named ".out.parquet." plus a suffix.
    const auto during = entriesOf(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".out.parquet.", 0), 0u) << during[0];
  }
  // Destruction without close() removed the temporary and created no final file.
  EXPECT_TRUE(entriesOf(dir.path()).empty());

  // An exception mid-way discards the file; an existing file under the final name stays as it was.
  writeFile(path, "previous content");
  // Three batches that must be refused after a valid one. wrong_schema has a single int32 "id";
  // broken_offsets has string bytes that no offset covers; ragged has 4 ids but 3 names.
  ParquetTable wrong_schema(ParquetSchema{{ParquetField::scalar("id", ParquetType::Int32)}});
  wrong_schema.column(0).append(1);
  ParquetTable broken_offsets = idNameBatch(0, 3);
  // chars() is the raw character buffer of the string column; appending to it leaves bytes past
  // the last offset.
  broken_offsets.column("name").chars() += "dangling";
  ParquetTable ragged = idNameBatch(0, 3);
  ragged.column("id").append(std::int64_t{99});
  struct Case
  {
    const char* what;
    const ParquetTable* batch;
  };
  // Every case opens a fresh writer on the same path, which already holds "previous content".
  for (const auto& c : {Case{"schema", &wrong_schema}, Case{"offsets", &broken_offsets}, Case{"ragged", &ragged}})
  {
    SCOPED_TRACE(c.what);
    ParquetFileWriter writer;
    writer.open(path, idNameSchema());
    writer.writeBatch(idNameBatch(0, 10));
    try
    {
      writer.writeBatch(*c.batch);
      FAIL() << "the batch must be refused";
    }
    catch (const Exception::IllegalArgument&)
    {
      // Only the schema mismatch is expected as IllegalArgument; the two content errors are
      // expected as ConversionError.
      EXPECT_STREQ(c.what, "schema");
    }
    catch (const Exception::ConversionError& e)
    {
      EXPECT_STRNE(c.what, "schema") << e.what();
    }
    // A refused batch leaves the writer closed, so close() is a precondition violation; the
    // temporary is gone and the old file is unchanged.
    EXPECT_FALSE(writer.isOpen());
    EXPECT_THROW(writer.close(), Exception::Precondition);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"out.parquet"});
    EXPECT_EQ(readFile(path), "previous content");
  }

  // Unwritable destinations.
  writeFile(dir / "plain.txt", "x");
  // The first target's parent directory does not exist, and the second's parent is a regular file;
  // open must throw UnableToCreateFile and leave the writer closed.
  for (const auto& target : {dir / "missing" / "out.parquet", dir / "plain.txt" / "out.parquet"})
  {
    ParquetFileWriter writer;
    EXPECT_THROW(writer.open(target.string(), idNameSchema()), Exception::UnableToCreateFile) << target;
    EXPECT_FALSE(writer.isOpen());
  }
}

// Gzip level 42 and zero rows per group are both rejected by open() with InvalidValue.
TEST(ParquetFile, RefusesUnusableSettingsAndSchemas)
{
  ScratchDir dir;
  const auto path = (dir / "x.parquet").string();
  ParquetWriteConfig bad_level;
  bad_level.compression = ParquetCompression::Gzip;
  bad_level.compression_level = 42;
  ParquetWriteConfig bad_rows;
  bad_rows.row_group_rows = 0;
  for (const auto& config : {bad_level, bad_rows})
  {
    ParquetFileWriter writer;
    EXPECT_THROW(writer.open(path, idNameSchema(), config), Exception::InvalidValue);
  }
  ParquetWriteConfig level_without_levels; // snappy has no levels: the level is ignored
  level_without_levels.compression = ParquetCompression::Snappy;
  level_without_levels.compression_level = 5;
  // Must succeed, which also creates the x.parquet expected in the listing below.
  ParquetFileWriter::writeTable(path, idNameBatch(0, 2), level_without_levels);

  ParquetFileWriter writer;
  // An empty schema, a list with no element field, and two columns named "a" are each refused with
  // IllegalArgument.
  EXPECT_THROW(writer.open(path, ParquetSchema{}), Exception::IllegalArgument);
  const ParquetField list_without_element{"l", ParquetType::List, true, {}};
  EXPECT_THROW(writer.open(path, ParquetSchema{{list_without_element}}), Exception::IllegalArgument);
  EXPECT_THROW(writer.open(path, ParquetSchema{{ParquetField::scalar("a", ParquetType::Int32), ParquetField::scalar("a", ParquetType::Int64)}}),
               Exception::IllegalArgument);
  // The refused opens created no temporary, so only the file written above remains.
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"x.parquet"});

  // Name lookup ignores case ("ZSTD"), maps "uncompressed" to None, and throws InvalidValue for an
  // unknown codec.
  EXPECT_EQ(parquetCompressionFromName("ZSTD"), ParquetCompression::Zstd);
  EXPECT_EQ(parquetCompressionFromName("uncompressed"), ParquetCompression::None);
  EXPECT_THROW(parquetCompressionFromName("lzo"), Exception::InvalidValue);
}

// Inputs that are not a readable Parquet file must fail in the reader constructor with a specific
// exception whose message starts with the path.
TEST(ParquetFile, OpeningSomethingElseFailsWithFileErrors)
{
  ScratchDir dir;
  // A 1000-row file, whose first half serves as the truncated input.
  ParquetFileWriter::writeTable((dir / "good.parquet").string(), idNameBatch(0, 1000));
  const std::string good = readFile(dir / "good.parquet");
  writeFile(dir / "empty.parquet", "");
  writeFile(dir / "text.parquet", "id,name\n1,a\n");
  writeFile(dir / "truncated.parquet", good.substr(0, good.size() / 2));
  fs::create_directory(dir / "folder.parquet");

  // The argument is used only for its type E through decltype. A different library exception is
  // caught as BaseException and reported as a failure, and a match must have a message starting
  // with the path (rfind(path, 0) == 0).
  auto expectThrows = [&](const std::string& name, auto exception) {
    using E = decltype(exception);
    const auto path = (dir / name).string();
    try
    {
      ParquetFileReader reader(path);
      ADD_FAILURE() << name << " opened";
    }
    catch (const E& e)
    {
      EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << e.what();
    }
    catch (const Exception::BaseException& e)
    {
      ADD_FAILURE() << name << ": " << e.getName() << " " << e.what();
    }
  };
  expectThrows("missing.parquet", Exception::FileNotFound(__FILE__, __LINE__, "", ""));
  expectThrows("folder.parquet", Exception::FileNotReadable(__FILE__, __LINE__, "", ""));
  // A zero-byte file gives FileEmpty, while CSV text and a cut-off file both give ParseError.
  expectThrows("empty.parquet", Exception::FileEmpty(__FILE__, __LINE__, "", ""));
  expectThrows("text.parquet", Exception::ParseError(__FILE__, __LINE__, "", "", ""));
  expectThrows("truncated.parquet", Exception::ParseError(__FILE__, __LINE__, "", "", ""));
}
