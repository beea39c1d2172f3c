// GRZPQ archives: layout checked by pyarrow, pending reads, atomic commits, the same rescoring
// and inference results as the GRZ file, and Parquet transition libraries.
#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>
#include <zelvor/format/grzpq/GRZParquetTables.h>
#include <zelvor/format/grzpq/GlimraGRZParquetWriter.h>
#include <zelvor/format/grzpq/TransitionParquetFile.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  // Builds the fixture options every test here shares, with proteins set to 30; the row counts the
  // tests assert (180 precursors, 720 peak groups, 2880 transition rows) are the ones expected for
  // fixtures built with these options.
  GlimraFixtureOptions smallOptions()
  {
    GlimraFixtureOptions options;
    options.proteins = 30;
    return options;
  }

  // File name -> content hash of every entry of a directory.
  std::map<std::string, std::string> snapshot(const fs::path& dir)
  {
    // The map is keyed by file name, so comparing two snapshots catches any table file that was
    // added, removed or rewritten. directory_iterator does not recurse, so only the archive
    // folder's top-level entries are hashed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
      files[entry.path().filename().string()] = FileHandler::computeFileHash(entry.path().string());
    return files;
  }

  std::vector<std::string> siblings(const fs::path& dir)
  {
    // The names are sorted because directory_iterator yields entries in no set order, and the
    // tests compare the result against fixed vectors.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::set<std::int64_t> peptidesAt1Percent(const std::vector<LevelContextInputRow>& input)
  {
    // Uses the default inference configuration. Only target rows with a q-value at or below 0.01
    // are kept, so a row exactly at 0.01 counts. A set is returned so two files can be compared
    // regardless of row order.
    LevelContextInferenceConfig config;
    std::set<std::int64_t> ids;
    for (const auto& row : LevelContextInference::infer(input, config))
      if (!row.decoy && row.qvalue <= 0.01) ids.insert(row.id);
    return ids;
  }
} // namespace

TEST(GRZParquetFile, ArchiveTablesOpenInPyarrowWithTheDocumentedSchema)
{
  // Creates an archive, rescores it at the MS1MS2 level and then at the transition level, and has
  // an external Python check read every table with pyarrow and print table sizes.
  ScratchDir dir;
  const std::string archive = (dir / "w.grzpq").string();
  createGlimraResultsArchive(archive, smallOptions());
  ResultRescorer().score(archive, ResultRescorer::MS1MS2, "");
  ResultRescorer().score(archive, ResultRescorer::TRANSITION, "");

  const auto check = runPythonCheck("check_grzpq.py", {"archive", archive});
  // ASSERT rather than EXPECT: if the script failed, its output holds no counts to search, so the
  // test stops here.
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  // 180 precursors x 2 runs x 2 peak groups; four transitions each.
  for (const char* expected : {"\"feature\": 720", "\"feature_ms2\": 720", "\"feature_transition\": 2880",
                               "\"score_ms2\": 720", "\"score_transition\": 2880", "\"run\": 2", "\"precursor\": 180",
                               "\"transition\": 720"})
  {
    // Each expected entry is a quoted table name plus a count, as the script prints them.
    // feature_transition and score_transition expect 2880 = 720 peak groups x 4 transitions, and
    // transition expects 720 = 180 precursors x 4.
    EXPECT_NE(check.out.find(expected), std::string::npos) << expected << "\n" << check.out;
  }
  // Only the archive itself is left beside it.
  EXPECT_EQ(siblings(dir.path()), (std::vector<std::string>{"w.grzpq"}));
}

TEST(GRZParquetFile, ArchiveHoldsTheTablesOfTheGrzFileValueForValue)
{
  // Builds a GRZ file, rescores both levels, adds run-specific protein inference results, and then
  // checks that an archive created from that file reproduces every table.
  ScratchDir dir;
  const std::string grz = (dir / "w.grz").string();
  createGlimraResults(grz, smallOptions());
  ResultRescorer().score(grz, ResultRescorer::MS1MS2, "");
  ResultRescorer().score(grz, ResultRescorer::TRANSITION, "");
  {
    // The block ends the GRZFile object's lifetime before createFromLibrary reads the same path.
    GRZFile file(grz);
    file.writeLevelContextResults(
      "", InferenceLevel::Protein, InferenceContext::RunSpecific,
      LevelContextInference::infer(file.readLevelContextData(InferenceLevel::Protein, InferenceContext::RunSpecific),
                                   {InferenceLevel::Protein, InferenceContext::RunSpecific, {}}));
  }
  // A GRZ file is a library with result tables: an archive started from it holds all of them.
  const std::string archive = (dir / "w.grzpq").string();
  // Without commit() nothing reaches the archive path; the pending-results test below shows an
  // uncommitted archive never appears on disk.
  GRZParquetFile::createFromLibrary(grz, archive)->commit();
  const auto check = runPythonCheck("check_grzpq.py", {"compare", grz, archive});
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  // Only the key is searched here, not a count. Its presence shows that the protein inference
  // table written above was carried into the archive.
  EXPECT_NE(check.out.find("\"SCORE_PROTEIN\": "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"FEATURE_TRANSITION\": 2880"), std::string::npos) << check.out;
}

TEST(GRZParquetFile, PendingResultsAreReadableAndAppearOnlyOnCommit)
{
  ScratchDir dir;
  const std::string library = (dir / "lib.pqp").string();
  const std::string archive = (dir / "w.grzpq").string();
  GlimraFixtureOptions options = smallOptions();
  createGlimraLibrary(library, options);
  {
    // The writer reads the library and stages runs and features in its archive object. Before
    // commit the object already answers queries on them (2 runs, 720 MS2 score rows), while the
    // archive path still does not exist.
    GlimraGRZParquetWriter writer(archive, library);
    writeGlimraFeatures(writer, options);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(writer.archive().readRunBasenames().size(), 2u);
    EXPECT_EQ(writer.archive().readScoreTable(GRZFile::ScoreLevel::MS2).rows(), 720u);
    // Destroyed without commit: nothing is written.
  }
  EXPECT_FALSE(fs::exists(archive));

  {
    // Committing with only one run creates the archive. The appender's third constructor argument
    // makes it open that archive and add to it, which is why it reports one run before adding any.
    GlimraGRZParquetWriter writer(archive, library);
    const auto run = writer.addRun("/data/a.mzML");
    writer.commit();
    GlimraGRZParquetWriter appender(archive, library, true);
    EXPECT_EQ(appender.archive().readRunBasenames().size(), 1u);
    const auto second = appender.addRun("/data/b.mzML");
    // A run added without an identifier gets one larger than the committed run's identifier.
    EXPECT_GT(second, run);
    // A run under an identifier of the caller (the workflow draws large random ones).
    appender.addRun(std::int64_t{7000000000000000001}, "/data/c.mzML");
    // Zero is refused as a caller-chosen run identifier.
    EXPECT_THROW(appender.addRun(std::int64_t{0}, "/data/d.mzML"), Exception::IllegalArgument);
    appender.commit();
  }
  GRZParquetFile reopened(archive);
  // Run basenames are keyed by run id and iterated in ascending order. The next two assertions
  // rely on the two automatic ids sorting below the caller's large id, which appears only in the
  // last lookup.
  const auto names = reopened.readRunBasenames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.begin()->second, "a.mzML");
  EXPECT_EQ(std::next(names.begin())->second, "b.mzML");
  EXPECT_EQ(names.at(7000000000000000001), "c.mzML");
  // A freshly opened archive has nothing staged.
  EXPECT_FALSE(reopened.hasPendingChanges());
}

TEST(GRZParquetFile, FailedCommitLeavesTheArchiveAsItWas)
{
  ScratchDir dir;
  const std::string archive = (dir / "w.grzpq").string();
  createGlimraResultsArchive(archive, smallOptions());
  // The archive is a folder of table files, so the snapshot hashes each of them.
  const auto before = snapshot(archive);

  GRZParquetFile file(archive);
  // A single default score row with feature id 1 is enough to make the MS2 score table a pending
  // change.
  std::vector<GRZScoreRow> rows(1);
  rows[0].feature_id = 1;
  file.writeScores(GRZFile::ScoreLevel::MS2, rows);
  int written = 0;
  // The observer is called during commit with a string argument. It throws on its fifth call,
  // simulating a full disc partway through the commit after earlier calls have already gone
  // through.
  file.setCommitObserver([&](const std::string&) {
    if (++written == 5) throw Exception::IOException(__FILE__, __LINE__, "test", archive, "disc full");
  });
  EXPECT_THROW(file.commit(), Exception::IOException);
  // Every file in the archive keeps its hash: the failed commit published nothing.
  EXPECT_EQ(snapshot(archive), before);
  // Beside the archive only the open file's working folder.
  const std::string working = fs::path(file.workingPath()).parent_path().filename().string();
  EXPECT_EQ(siblings(dir.path()), (std::vector<std::string>{working, "w.grzpq"}));
  // Because the archive never had a SCORE_MS2 table, a fresh opening without one also proves the
  // failed commit left no partial table behind.
  EXPECT_FALSE(GRZParquetFile(archive).hasTable("SCORE_MS2"));
  // The pending scores are still there and a second attempt commits them.
  EXPECT_TRUE(file.hasPendingChanges());
  // An empty function removes the observer, so the second commit runs without interruption.
  file.setCommitObserver({});
  file.commit();
  EXPECT_TRUE(GRZParquetFile(archive).hasTable("SCORE_MS2"));
  // The working folder is still there because file is still alive; the last test shows it goes
  // away when the object is destroyed.
  EXPECT_EQ(siblings(dir.path()), (std::vector<std::string>{working, "w.grzpq"}));
}

TEST(GRZParquetFile, SameRescoringAndIdentificationsAsTheGrzFile)
{
  ScratchDir dir;
  const std::string grz = (dir / "w.grz").string();
  const std::string archive = (dir / "w.grzpq").string();
  createGlimraResults(grz, smallOptions());
  // Both stores are built from the same options, so any difference below comes from the storage
  // format.
  createGlimraResultsArchive(archive, smallOptions());

  const ResultRescorer rescorer;
  for (const auto level : {ResultRescorer::MS1MS2, ResultRescorer::TRANSITION})
  {
    // score() returns a summary whose rows and targets counts must agree between the SQLite-backed
    // file and the archive at each level.
    const auto a = rescorer.score(grz, level, "");
    const auto b = rescorer.score(archive, level, "");
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.targets, b.targets);
  }
  GRZFile sqlite(grz);
  GRZParquetFile parquet(archive);
  // Every best peak group of every run, decoys included, with its rescored q-value.
  ResultTableExportFilterConfig all;
  all.max_rs_peakgroup_qvalue = 1.0;
  all.use_peptide_scores = false;
  all.use_protein_scores = false;
  all.exclude_decoys = false;
  // The generic lambda accepts both file classes. It keys each q-value by (run id, feature id), so
  // row order does not matter and a repeated key keeps its last value.
  const auto read_q = [&](auto& file) {
    std::map<std::pair<std::int64_t, std::int64_t>, double> q;
    for (const auto& row : file.readResultTableExportRows(all)) q[{row.run_id, row.feature_id}] = row.qvalue;
    return q;
  };
  const auto q_sqlite = read_q(sqlite);
  EXPECT_EQ(q_sqlite.size(), 360u); // 180 precursors x 2 runs
  EXPECT_EQ(q_sqlite, read_q(parquet));

  // The feature-score tables agree column for column.
  const GlimraFeatureScoreTable f_sqlite = sqlite.readGlimraFeatureScoreTable({});
  const GlimraFeatureScoreTable f_parquet = parquet.readGlimraFeatureScoreTable({});
  // The schemas are asserted first, because the column lookups by name below assume both tables
  // have them.
  ASSERT_EQ(f_sqlite.table.schema(), f_parquet.table.schema());
  EXPECT_EQ(f_sqlite.rowCount(), 720u);
  // Doubles are compared with exact equality, so the two formats must produce identical values,
  // not merely close ones.
  EXPECT_EQ(f_sqlite.table.column("ms2_qvalue").values<double>(), f_parquet.table.column("ms2_qvalue").values<double>());
  EXPECT_EQ(f_sqlite.table.column("modified_sequence").chars(), f_parquet.table.column("modified_sequence").chars());
  const GlimraTransitionScoreTable t_parquet = parquet.readGlimraTransitionScoreTable({});
  EXPECT_EQ(t_parquet.rowCount(), 2880u);
  EXPECT_EQ(sqlite.readGlimraTransitionScoreTable({}).table.column("pep").values<double>(),
            t_parquet.table.column("pep").values<double>());

  const auto peptides = peptidesAt1Percent(sqlite.readLevelContextData(InferenceLevel::Peptide, InferenceContext::Global));
  // Requiring more than 40 peptides keeps the next comparison from passing between two empty sets.
  EXPECT_GT(peptides.size(), 40u);
  EXPECT_EQ(peptides,
            peptidesAt1Percent(parquet.readLevelContextData(InferenceLevel::Peptide, InferenceContext::Global)));

  // Inference results stored in the archive survive the commit.
  GRZParquetFile::InferenceResults results;
  results.level = InferenceLevel::Peptide;
  results.context = InferenceContext::Global;
  results.rows = LevelContextInference::infer(
    parquet.readLevelContextData(InferenceLevel::Peptide, InferenceContext::Global), LevelContextInferenceConfig{});
  parquet.writeLevelContextResults({results});
  parquet.commit();
  // A newly opened object reads only committed state.
  EXPECT_TRUE(GRZParquetFile(archive).hasTable("SCORE_PEPTIDE"));
}

TEST(GRZParquetFile, WithoutTransitionDataTheTransitionTablesStayUntouched)
{
  ScratchDir dir;
  const std::string archive = (dir / "w.grzpq").string();
  createGlimraResultsArchive(archive, smallOptions());
  ResultRescorer().score(archive, ResultRescorer::TRANSITION, "");
  const auto before = snapshot(archive);

  // Opened with false, the object throws Precondition on a direct read of the transition score
  // table and returns an empty Glimra transition table, yet still commits other tables.
  GRZParquetFile file(archive, false);
  EXPECT_THROW(file.readScoreTable(GRZFile::ScoreLevel::TRANSITION), Exception::Precondition);
  EXPECT_EQ(file.readGlimraTransitionScoreTable(GlimraParquetExportConfig{}).rowCount(), 0u);
  std::vector<GRZScoreRow> rows(1);
  file.writeScores(GRZFile::ScoreLevel::MS2, rows);
  file.commit();
  const auto after = snapshot(archive);
  // Equal hashes show that this commit left both transition table files as they were.
  EXPECT_EQ(after.at("feature_transition.parquet"), before.at("feature_transition.parquet"));
  EXPECT_EQ(after.at("score_transition.parquet"), before.at("score_transition.parquet"));
  // score_ms2.parquet may not exist before the commit; the count check then compares against an
  // empty string. after.at throws if the commit did not produce the file.
  EXPECT_NE(after.at("score_ms2.parquet"), before.count("score_ms2.parquet") ? before.at("score_ms2.parquet") : "");
  // A default opening still sees all 2880 transition scores.
  EXPECT_EQ(GRZParquetFile(archive).readScoreTable(GRZFile::ScoreLevel::TRANSITION).rows(), 2880u);
}

TEST(GRZParquetFile, RefusesWhatIsNotAnArchive)
{
  ScratchDir dir;
  // A missing path gives FileNotFound, while an existing but empty folder gives ParseError: a
  // folder with no tables is not an archive.
  EXPECT_THROW(GRZParquetFile((dir / "none.grzpq").string()), Exception::FileNotFound);
  fs::create_directory(dir / "empty.grzpq");
  EXPECT_THROW(GRZParquetFile((dir / "empty.grzpq").string()), Exception::ParseError);

  // Table names are upper case and map to the same name in lower case with a .parquet extension,
  // in both directions.
  EXPECT_EQ(GRZParquetTables::fileName("FEATURE_MS2"), "feature_ms2.parquet");
  EXPECT_EQ(GRZParquetTables::tableName("feature_ms2.parquet"), "FEATURE_MS2");
  // Each of these file names maps to no table and yields an empty string: mixed case, a space, a
  // quote, a non-Parquet extension, or an empty stem.
  for (const char* bad : {"Feature.parquet", "x y.parquet", "a\";drop.parquet", "feature.csv", ".parquet"})
    EXPECT_EQ(GRZParquetTables::tableName(bad), "") << bad;
  // checkName throws for each of these: an empty name, lower case, a name with quotes and SQL
  // text, and a leading digit.
  for (const char* bad : {"", "feature", "A\"; DROP TABLE RUN; --", "1X"})
    EXPECT_THROW(GRZParquetTables::checkName(bad), Exception::IllegalArgument) << bad;
}

TEST(TransitionParquetFile, ReadsTheLibraryOfAnArchiveAndWritesLibraries)
{
  ScratchDir dir;
  const GlimraFixtureOptions options = smallOptions();
  const std::string library = (dir / "lib.pqp").string();
  const std::string archive = (dir / "w.grzpq").string();
  createGlimraLibrary(library, options);
  createGlimraResultsArchive(archive, options);

  Glimra::LightTargetedExperiment from_pqp;
  // The library read straight from the PQP file is the reference that every later read is compared
  // against.
  TransitionPQPFile().convertPQPToTargetedExperiment(library, from_pqp, false);
  Glimra::LightTargetedExperiment from_archive;
  GlimraLibraryIDNormalizer::SourceIDMapping mapping;
  // Reading the archive also fills a mapping of source identifiers. That mapping is passed on when
  // writing, and the written library compares equal to the PQP one.
  TransitionParquetFile().convertParquetToTargetedExperiment(archive, from_archive, &mapping);
  EXPECT_EQ(from_archive, from_pqp);
  EXPECT_EQ(from_archive.getTransitions().size(), 720u);

  const std::string written = (dir / "lib.grzpq").string();
  TransitionParquetFile().convertLightTargetedExperimentToParquet(written, from_pqp, &mapping);
  const auto check = runPythonCheck("check_grzpq.py", {"library", written});
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("\"transition\": 720"), std::string::npos) << check.out;
  Glimra::LightTargetedExperiment again;
  // The written library is read back without a mapping argument.
  TransitionParquetFile().convertParquetToTargetedExperiment(written, again);
  EXPECT_EQ(again, from_pqp);

  // Opened with the library it was written from; another library is refused.
  EXPECT_NO_THROW(GRZParquetFile(archive, from_archive, false));
  Glimra::LightTargetedExperiment other = from_archive;
  other.transitions.pop_back();
  // With one transition removed, the library no longer matches the archive's, and opening is
  // refused with InvalidValue.
  EXPECT_THROW(GRZParquetFile(archive, other, false), Exception::InvalidValue);

  // A PQP file handed to the Parquet reader is a ParseError, and a missing path is FileNotFound.
  EXPECT_THROW(TransitionParquetFile().convertParquetToTargetedExperiment(library, again), Exception::ParseError);
  EXPECT_THROW(TransitionParquetFile().convertParquetToTargetedExperiment((dir / "no.grzpq").string(), again),
               Exception::FileNotFound);
}

TEST(GRZParquetTables, ColumnsKeepTheirValuesThroughParquet)
{
  ScratchDir dir;
  const std::string db_path = (dir / "t.sqlite").string();
  const std::string file = (dir / "extra.parquet").string();
  {
    // The database lives inside the block, so it is closed before the Parquet file is read.
    SqliteDatabase db(db_path, SqliteDatabase::Mode::CREATE);
    // Declared types, and columns without one that hold text, reals or integers.
    db.execute("CREATE TABLE EXTRA(ID INTEGER PRIMARY KEY, NAME CHAR(1), X REAL, U1, U2, U3);"
               "INSERT INTO EXTRA VALUES (1, 'y', 0.5, 'text', 1.5, 7);"
               "INSERT INTO EXTRA VALUES (2, NULL, NULL, 3, 2, NULL);");
    GRZParquetTables::exportTable(db, "EXTRA", file);
  }
  ParquetFileReader reader(file);
  const ParquetTable table = reader.readTable();
  // Untyped columns take their type from their values. U1 holds text and an integer and becomes
  // String, with 3 stored as "3". U2 holds 1.5 and 2 and becomes Double. U3 holds 7 and NULL and
  // becomes Int64.
  const std::vector<ParquetType> types = {ParquetType::Int64,  ParquetType::String, ParquetType::Double,
                                          ParquetType::String, ParquetType::Double, ParquetType::Int64};
  ASSERT_EQ(table.columnCount(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(table.column(i).type(), types[i]) << i;
  EXPECT_EQ(table.column("U1").stringAt(0), "text");
  EXPECT_EQ(table.column("U1").stringAt(1), "3");
  // A NULL stays null instead of turning into an empty string.
  EXPECT_TRUE(table.column("NAME").isNull(1));

  SqliteDatabase back((dir / "back.sqlite").string(), SqliteDatabase::Mode::CREATE);
  GRZParquetTables::importTable(back, file, "EXTRA");
  auto stmt = back.prepare("SELECT ID, NAME, X, U1, U2, U3 FROM EXTRA ORDER BY ID");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.getText(3), "text");
  EXPECT_DOUBLE_EQ(stmt.getDouble(4), 1.5);
  EXPECT_EQ(stmt.getInt64(5), 7);
  ASSERT_TRUE(stmt.step());
  // NULLs survive the import too, in both a typed column (NAME) and an untyped one (U3).
  EXPECT_TRUE(stmt.isNull(1));
  EXPECT_TRUE(stmt.isNull(5));
  // The target table name is checked; one containing a space is refused.
  EXPECT_THROW(GRZParquetTables::importTable(back, file, "bad name"), Exception::IllegalArgument);
}

// The working database lies in a hidden folder beside the archive, gone with the object; one
// left by a process that ended without cleaning up is removed by the next opening.
TEST(GRZParquetFile, WorkingDatabaseBesideTheArchiveAndAbandonedOnesRemoved)
{
  ScratchDir dir;
  const std::string archive = (dir / "in.grzpq").string();
  createGlimraResultsArchive(archive, smallOptions());
  // Working folders are hidden: a dot, the archive's file name, then a marker, followed by a
  // process id and a suffix.
  const std::string prefix = ".in.grzpq.zelvor-work-";
  // The abandoned folder carries the id of a process that has already ended, the same naming the
  // check on getpid below shows for a live folder.
  const fs::path abandoned = dir / (prefix + std::to_string(endedProcessId()) + "-abc");
  fs::create_directories(abandoned);
  writeFile(abandoned / "working.grz", "left by a killed run");
  const auto hidden = [&] {
    std::vector<std::string> names;
    // Entries containing a slash lie below the top level and are skipped. The rfind with position
    // 0 tests for the prefix at the start.
    for (const auto& name : treeEntries(dir.path()))
      if (name.rfind(prefix, 0) == 0 && name.find('/') == std::string::npos) names.push_back(name);
    return names;
  };
  {
    GRZParquetFile file(archive, false);
    EXPECT_EQ(fs::path(file.workingPath()).parent_path().parent_path(), dir.path());
    // Exactly one hidden folder is left, the object's own, so opening removed the abandoned one.
    EXPECT_EQ(hidden(), std::vector<std::string>{fs::path(file.workingPath()).parent_path().filename().string()});
    EXPECT_NE(hidden().front().find(prefix + std::to_string(::getpid()) + "-"), std::string::npos);
  }
  // Destroying the object removes its working folder.
  EXPECT_TRUE(hidden().empty());
}
