// ResultRescorer run as a process on generated GRZ files.
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/format/parquet/ParquetTable.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>
#include <functional>

#include <unistd.h>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  ProcessResult rescorer(std::vector<std::string> args)
  {
    args.insert(args.begin(), toolBinary("ResultRescorer").string());
    args.push_back("-no_progress");
    return run(args);
  }

  bool hasTable(const std::string& path, const std::string& table)
  {
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
    return db.tableExists(table);
  }

  std::string fixture(const ScratchDir& dir, const std::string& name = "in.grz")
  {
    const std::string path = (dir / name).string();
    GlimraFixtureOptions options;
    options.proteins = 30;
    createGlimraResults(path, options);
    return path;
  }
} // namespace

TEST(ResultRescorerTool, DefaultLevelInPlace)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  const auto result = rescorer({"-in", in});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // 180 precursors x 2 runs x 2 peak groups.
  EXPECT_NE(result.out.find("Level 'ms1ms2': rescored 720 rows (360 target, 360 decoy) across 720 features.\n"),
            std::string::npos)
    << result.out;
  EXPECT_NE(result.out.find("Glimra Percolator rescoring finished successfully.\n"), std::string::npos);
  EXPECT_TRUE(hasTable(in, "SCORE_MS2"));
}

TEST(ResultRescorerTool, LevelsIntoNewOutput)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  const std::string out = (dir / "out.grz").string();
  const std::string hash = FileHandler::computeFileHash(in);
  writeFile(out + "-journal", "stale");
  const auto result = rescorer({"-in", in, "-out", out, "-level", "ms2", "transition", "transition"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Level 'ms2': rescored 720 rows"), std::string::npos);
  EXPECT_NE(result.out.find("Level 'transition': rescored 2880 rows (1440 target, 1440 decoy) across 720 features."),
            std::string::npos);
  // "transition" twice scores once.
  EXPECT_EQ(result.out.find("Level 'transition'"), result.out.rfind("Level 'transition'"));
  EXPECT_EQ(FileHandler::computeFileHash(in), hash);
  EXPECT_FALSE(fs::exists(out + "-journal"));
  EXPECT_TRUE(hasTable(out, "SCORE_MS2"));
  EXPECT_TRUE(hasTable(out, "SCORE_TRANSITION"));
  EXPECT_FALSE(hasTable(in, "SCORE_MS2"));
}

TEST(ResultRescorerTool, SameFileByAnotherPath)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  fs::create_symlink(in, dir / "alias.grz");
  for (const std::string& out : {(dir / "alias.grz").string(), (dir / "." / "in.grz").string()})
  {
    const auto result = rescorer({"-in", in, "-out", out, "-level", "ms2"});
    ASSERT_EQ(result.exit_code, 0) << out << result.out << result.err;
    ASSERT_TRUE(fs::exists(in));
    EXPECT_TRUE(hasTable(in, "SCORE_MS2"));
  }
}

TEST(ResultRescorerTool, Failures)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  const std::string out = (dir / "out.grz").string();

  const auto empty = rescorer({"-in", in, "-out", out, "-level"});
  EXPECT_EQ(empty.exit_code, 6);
  EXPECT_NE((empty.out + empty.err).find("At least one scoring level must be requested."), std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  EXPECT_NE(rescorer({"-in", in, "-level", "ms3"}).exit_code, 0);
  EXPECT_EQ(rescorer({"-in", (dir / "missing.grz").string()}).exit_code, 1);
  EXPECT_EQ(rescorer({}).exit_code, 7);
  EXPECT_FALSE(hasTable(in, "SCORE_MS2"));
}

TEST(ResultRescorerTool, ComparedWithMokapot)
{
  ScratchDir dir;
  const auto check = runPythonCheck("compare_rescoring_with_mokapot.py",
                                    {toolBinary("ResultRescorer").string(), dir.path().string()});
  std::cout << check.out;
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(ResultRescorerTool, ArchivesInPlaceAndIntoNewOutput)
{
  ScratchDir dir;
  GlimraFixtureOptions options;
  options.proteins = 30;
  const std::string in = (dir / "in.grzpq").string();
  createGlimraResultsArchive(in, options);
  const std::string hash = FileHandler::computeFileHash((dir / "in.grzpq" / "feature.parquet").string());

  const std::string out = (dir / "out.grzpq").string();
  const auto into = rescorer({"-in", in, "-out", out, "-level", "ms2", "transition"});
  ASSERT_EQ(into.exit_code, 0) << into.out << into.err;
  EXPECT_NE(into.out.find("Level 'ms2': rescored 720 rows (360 target, 360 decoy) across 720 features.\n"),
            std::string::npos)
    << into.out;
  EXPECT_NE(into.out.find("Level 'transition': rescored 2880 rows"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out.grzpq" / "score_ms2.parquet"));
  EXPECT_TRUE(fs::exists(dir / "out.grzpq" / "score_transition.parquet"));
  EXPECT_FALSE(fs::exists(dir / "in.grzpq" / "score_ms2.parquet"));

  const auto in_place = rescorer({"-in", in + "/"});
  ASSERT_EQ(in_place.exit_code, 0) << in_place.out << in_place.err;
  EXPECT_TRUE(fs::exists(dir / "in.grzpq" / "score_ms2.parquet"));
  EXPECT_EQ(FileHandler::computeFileHash((dir / "in.grzpq" / "feature.parquet").string()), hash);

  // The same file form on both sides.
  const auto mixed = rescorer({"-in", in, "-out", (dir / "out.grz").string()});
  EXPECT_EQ(mixed.exit_code, 6);
  EXPECT_NE((mixed.out + mixed.err).find("Input and output must both be GRZ files or both GRZPQ archives."),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out.grz"));
}

namespace
{
  // A GRZ file or GRZPQ archive in `dir` without transition data: the level "transition" fails
  // after "ms2" succeeded.
  std::string fixtureWithoutTransitions(const ScratchDir& dir, bool archive)
  {
    GlimraFixtureOptions options;
    options.proteins = 30;
    options.transitions = false;
    const std::string path = (dir / (archive ? "in.grzpq" : "in.grz")).string();
    archive ? createGlimraResultsArchive(path, options) : createGlimraResults(path, options);
    return path;
  }

  // The content of a file, or of every file of a folder, to see that nothing changed.
  std::string snapshot(const fs::path& path)
  {
    if (!fs::is_directory(path)) return readFile(path);
    std::string all;
    for (const auto& name : treeEntries(path)) all += name + "\n" + readFile(path / name);
    return all;
  }
} // namespace

// A run that fails, at the second level or on a full disk, leaves the input as it was and no
// output, in place or into -out, for both file forms.
TEST(ResultRescorerTool, FailedRunLeavesInputAsItWasAndNoOutput)
{
  struct Case
  {
    std::string name;
    bool archive, in_place;
    std::size_t size_limit; // 0: none; else a full disk
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
    {"second level fails, into -out", false, false, 0, 11, "holds no features to rescore at level 'transition'"},
    {"second level fails, in place", false, true, 0, 11, "holds no features to rescore at level 'transition'"},
    {"archive: second level fails, into -out", true, false, 0, 11, "holds no features to rescore at level 'transition'"},
    {"archive: second level fails, in place", true, true, 0, 11, "holds no features to rescore at level 'transition'"},
    {"full disk while copying, into -out", false, false, 20000, 5, "Error: Unable to write file (<out>: "},
    {"full disk while copying, in place", false, true, 20000, 5, "Error: Unable to write file (<in>: "},
    {"full disk while scoring, in place", false, true, 1, 5, "Error: Unable to write file (<in>: "},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    const std::string in = fixtureWithoutTransitions(dir, c.archive);
    const std::string out = c.in_place ? "" : (dir / (c.archive ? "out.grzpq" : "out.grz")).string();
    const std::string before = snapshot(in);
    const auto entries = treeEntries(dir.path());
    std::vector<std::string> args = {toolBinary("ResultRescorer").string(), "-in", in, "-level", "ms2", "transition",
                                     "-no_progress"};
    if (!out.empty()) args.insert(args.end(), {"-out", out});
    ProcessResult result;
    if (c.size_limit == 0) result = run(args);
    // 1: just above the input, so that the copy fits and writing the scores does not.
    else result = runWithFileSizeLimit(c.size_limit == 1 ? fs::file_size(in) + 1024 : c.size_limit, args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err;
    std::string message = c.message;
    if (const auto at = message.find("<out>"); at != std::string::npos) message.replace(at, 5, out);
    if (const auto at = message.find("<in>"); at != std::string::npos) message.replace(at, 4, in);
    EXPECT_NE(result.err.find(message), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(snapshot(in), before) << c.name;
    EXPECT_EQ(treeEntries(dir.path()), entries) << c.name << ": nothing left behind";
  }
}

// In place through a link: the file the link names is updated and the link stays a link.
TEST(ResultRescorerTool, InPlaceThroughALinkKeepsTheLink)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  fs::create_symlink(in, dir / "alias.grz");
  const auto result = rescorer({"-in", (dir / "alias.grz").string(), "-level", "ms2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir / "alias.grz"));
  EXPECT_TRUE(hasTable(in, "SCORE_MS2"));
}

// In place on a file that may not be written: exit 5, file unchanged. (Root writes any file.)
TEST(ResultRescorerTool, ReadOnlyInputInPlaceIsAnOutputThatCannotBeWritten)
{
  ScratchDir dir;
  const std::string in = fixture(dir);
  fs::permissions(in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = readFile(in);
  // Root may write any file: as root the tool runs as the unprivileged user "nobody".
  std::vector<std::string> args{toolBinary("ResultRescorer").string(), "-in", in, "-no_progress"};
  if (::geteuid() == 0) fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  if (!runAsUnprivilegedUserWhenRoot(args)) GTEST_SKIP() << "root may write a read-only file, and \"nobody\" cannot run the tool here";
  const auto result = run(args);
  EXPECT_EQ(result.exit_code, 5) << result.err;
  EXPECT_NE(result.err.find("Error: Unable to write file (" + in + ": cannot update it in place: Permission denied)"),
            std::string::npos)
    << result.err;
  EXPECT_EQ(readFile(in), before);
  EXPECT_EQ(fs::status(in).permissions() & fs::perms::owner_write, fs::perms::none);
}

namespace
{
  // Bytes of the table file flipped from a fraction of its size on (the page checksums catch them).
  void flipBytes(const fs::path& table, double at)
  {
    std::string bytes = readFile(table);
    ASSERT_GT(bytes.size(), 2048u);
    const std::size_t start = static_cast<std::size_t>(bytes.size() * at);
    for (std::size_t i = start; i < start + 512 && i + 8 < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    writeFile(table, bytes);
  }

  // A column name in the file's footer written as another of the same length, wherever it is written.
  void renameColumn(const fs::path& table, const std::string& name, const std::string& other)
  {
    std::string bytes = readFile(table);
    std::size_t found = 0;
    for (std::size_t i = bytes.find(name); i != std::string::npos; i = bytes.find(name, i + 1), ++found)
      bytes.replace(i, other.size(), other);
    ASSERT_GT(found, 0u) << name;
    writeFile(table, bytes);
  }

  // The dictionary page of the first column (the file's first page) declares as many values as
  // its header's bytes can say, more than the page holds.
  void inflateFirstDictionary(const fs::path& table)
  {
    std::string bytes = readFile(table);
    std::size_t at = 4; // after the leading magic
    const auto skip_varint = [&] {
      while (static_cast<unsigned char>(bytes.at(at++)) & 0x80) {}
    };
    ASSERT_EQ(bytes.substr(at, 2), "\x15\x04") << "the first page is no dictionary page";
    while ((bytes.at(at) & 0x0F) == 0x05) // the page header's 32-bit fields
    {
      ++at;
      skip_varint();
    }
    ASSERT_EQ(bytes.at(at++) & 0x0F, 0x0C) << "no dictionary page header";
    ASSERT_EQ(bytes.at(at++), '\x15') << "no value count";
    const std::size_t count = at;
    skip_varint();
    for (std::size_t i = count; i < at; ++i) bytes[i] = i + 1 < at ? '\xFF' : '\x7F';
    bytes[count] = static_cast<char>(bytes[count] & 0xFE); // an even zigzag code: a positive count
    writeFile(table, bytes);
  }

  // The second row takes the first row's ID, as damage to the values of an archive written
  // before its pages carried checksums reads.
  void repeatFirstId(const fs::path& table)
  {
    ParquetTable rows = [&] {
      ParquetFileReader reader(table.string());
      return reader.readTable();
    }();
    auto& ids = rows.column("ID").values<std::int64_t>();
    ASSERT_GT(ids.size(), 1u);
    ids[1] = ids[0];
    ParquetFileWriter writer;
    writer.open(table.string(), rows.schema());
    writer.writeBatch(rows);
    writer.close();
  }
} // namespace

// A damaged table of a GRZPQ archive is refused as corrupt input naming the input's table file
// (not a copy of it), in place and into -out: bytes that the page checksums catch, never read as
// numbers; a column name that is no GRZPQ name, repeated, or unknown to the readers; rows that
// share an ID. Nothing is written.
TEST(ResultRescorerTool, DamagedArchiveTableIsCorruptInput)
{
  struct Case
  {
    std::string name, table;
    std::function<void(const fs::path&)> damage;
    std::string message;
    bool names_table = true; // else the archive, whose tables no longer fit together
  };
  const std::vector<Case> cases = {
    {"flipped bytes", "feature.parquet", [](const fs::path& f) { flipBytes(f, 0.1); }, ""},
    {"flipped bytes", "feature.parquet", [](const fs::path& f) { flipBytes(f, 0.5); }, ""},
    {"flipped bytes", "feature_ms2.parquet", [](const fs::path& f) { flipBytes(f, 0.3); }, ""},
    {"flipped bytes", "precursor.parquet", [](const fs::path& f) { flipBytes(f, 0.2); }, ""},
    {"column name byte", "gene.parquet",
     [](const fs::path& f) { renameColumn(f, "GENE_NAME", std::string("GENE\xff") + "NAME"); },
     "the column name 'GENE\\xffNAME' is not a GRZPQ name"},
    {"column name twice", "feature.parquet", [](const fs::path& f) { renameColumn(f, "EXP_IM", "EXP_RT"); },
     "the column name 'EXP_RT' occurs twice"},
    {"repeated ID", "feature.parquet", repeatFirstId, "more than one row has the ID 1"},
    {"dictionary count", "feature.parquet", inflateFirstDictionary,
     "column 'ID', row group 0: the dictionary page declares"},
    {"column name another", "feature.parquet",
     [](const fs::path& f) { renameColumn(f, "PRECURSOR_ID", "PRECURSOR_IE"); },
     "not the expected layout (no such column: f.PRECURSOR_ID)", false},
  };
  for (const auto& c : cases)
  {
    for (const bool in_place : {false, true})
    {
      SCOPED_TRACE(c.name + " in " + c.table + (in_place ? ", in place" : ", into -out"));
      ScratchDir dir;
      GlimraFixtureOptions options;
      options.proteins = 30;
      const fs::path in = dir / "in.grzpq";
      createGlimraResultsArchive(in.string(), options);
      ASSERT_TRUE(fs::exists(in / c.table));
      c.damage(in / c.table);
      const std::string before = snapshot(in);
      const auto entries = treeEntries(dir.path());
      std::vector<std::string> args = {"-in", in.string(), "-level", "ms2"};
      if (!in_place) args.insert(args.end(), {"-out", (dir / "out.grzpq").string()});
      const auto result = rescorer(args);
      EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
      const fs::path named = c.names_table ? in / c.table : in;
      EXPECT_NE(result.err.find("Error: Unable to read file (" + named.string() + ": " + c.message),
                std::string::npos)
        << result.err;
      EXPECT_EQ(snapshot(in), before);
      EXPECT_EQ(treeEntries(dir.path()), entries) << "nothing left behind";
    }
  }
}
