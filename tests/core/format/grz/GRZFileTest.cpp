// GRZ result files through our writer and reader: layout, run clearing, inference rows and the
// export rows with their transition quantities.
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "GlimraTestFixture.h"
#include "LogCapture.h"
#include "TestSupport.h"


#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <filesystem>
#include <set>

#include <sys/resource.h>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  int count(SqliteDatabase& db, const char* sql)
  {
    return static_cast<int>(db.prepare(sql).singleInt64());
  }
} // namespace

TEST(GlimraGRZWriter, LayoutRunsAndScoreColumns)
{
  EXPECT_EQ(GlimraGRZWriter::scoreColumnName("xcorr_coelution"), "VAR_XCORR_COELUTION");
  for (const char* bad : {"", "a b", "x\"; DROP TABLE RUN; --", "m/z"})
  {
    EXPECT_THROW(GlimraGRZWriter::scoreColumnName(bad), Exception::IllegalArgument) << bad;
  }

  ScratchDir dir;
  GlimraFixtureOptions options;
  options.proteins = 3;
  const std::string path = (dir / "r.grz").string();
  // An old file with a stale journal is replaced whole.
  writeFile(path, "old");
  writeFile(path + "-journal", "stale");
  createGlimraResults(path, options);
  EXPECT_FALSE(fs::exists(path + "-journal"));

  SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
  const auto ms2 = db.columnNames("FEATURE_MS2");
  const std::vector<std::string> expected_ms2 = {"FEATURE_ID", "AREA_INTENSITY", "TOTAL_AREA_INTENSITY", "APEX_INTENSITY",
                                                 "TOTAL_MI", "VAR_LIBRARY_CORR", "VAR_NOISE_SCORE", "VAR_NORM_RT_SCORE",
                                                 "VAR_XCORR_COELUTION"};
  EXPECT_EQ(ms2, expected_ms2);
  EXPECT_EQ(db.columnNames("FEATURE_TRANSITION").back(), "VAR_XCORR_COELUTION");
  const int per_run = options.proteins * options.peptides_per_protein * 2 * options.candidates;
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE"), 2 * per_run);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE_TRANSITION"), 2 * per_run * 4);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM PEPTIDE"), 18);

  // Clearing a run removes its features and their level rows only; writing again adds them back.
  {
    ResultRescorer().score(path, ResultRescorer::MS2, "");
    GlimraGRZWriter writer(path);
    writer.clearRun(1);
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE WHERE RUN_ID = 1"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE WHERE RUN_ID = 2"), per_run);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE_MS2"), per_run);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM SCORE_MS2"), per_run);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE_TRANSITION"), per_run * 4);
  {
    GlimraGRZWriter writer(path);
    GRZFeatureRecord feature;
    feature.precursor_id = 1;
    feature.ms2_scores["new_score"] = 1.5;
    writer.writeFeatures(1, {feature});
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE WHERE RUN_ID = 1"), 1);
  auto added = db.prepare("SELECT VAR_NEW_SCORE, VAR_XCORR_COELUTION FROM FEATURE_MS2 m JOIN FEATURE f ON f.ID = "
                          "m.FEATURE_ID WHERE f.RUN_ID = 1");
  ASSERT_TRUE(added.step());
  EXPECT_DOUBLE_EQ(added.getDouble(0), 1.5);
  EXPECT_TRUE(added.isNull(1));
}

// Records of one write whose score names change from record to record (the layout reuses the
// column places of the record before when the names repeat, and of an earlier set of names when
// they come back): every value lands in its own column and every absent score is NULL, at the
// feature and the transition level, at any thread limit; a name that only the last record
// carries still gets its column.
TEST(GlimraGRZWriter, ScoreNamesThatChangeBetweenRecords)
{
  // The scores of each record.
  const std::vector<GRZScoreMap> cycle = {
    {{"alpha", 1.0}, {"beta", 2.0}},
    {{"alpha", 3.0}, {"gamma", 4.0}},   // as many names as the record before, one different
    {{"alpha", 5.0}, {"beta", 6.0}},    // back to the first record's names
    {},                                 // none
    {{"beta", 7.0}},
    {{"alpha", 8.0}, {"beta", 9.0}, {"gamma", 10.0}},
  };
  std::vector<GRZScoreMap> cases;
  for (int repeat = 0; repeat < 300; ++repeat) cases.insert(cases.end(), cycle.begin(), cycle.end());
  cases.push_back({{"alpha", 11.0}, {"delta", 12.0}});
  std::vector<GRZFeatureRecord> features;
  for (const auto& scores : cases)
  {
    GRZFeatureRecord feature;
    feature.precursor_id = 1;
    feature.ms2_scores = scores;
    GRZTransitionRecord transition;
    transition.transition_id = 1;
    transition.scores = scores;
    feature.transitions = {transition, transition};
    features.push_back(feature);
  }

  const int before_limit = static_cast<int>(ThreadBudget::threads());
  for (int threads : {1, 4})
  {
    ScratchDir dir;
    GlimraFixtureOptions options;
    options.proteins = 1;
    const std::string path = (dir / "r.grz").string();
    createGlimraResults(path, options);
    ThreadBudget::set(static_cast<unsigned>(threads));
    {
      GlimraGRZWriter writer(path);
      writer.addRun(7, "names.mzML");
      writer.writeFeatures(7, features);
    }
    ThreadBudget::set(static_cast<unsigned>(before_limit));

    SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
    for (const char* sql :
         {"SELECT m.VAR_ALPHA, m.VAR_BETA, m.VAR_GAMMA, m.VAR_DELTA FROM FEATURE_MS2 m JOIN FEATURE f ON f.ID = "
          "m.FEATURE_ID WHERE f.RUN_ID = 7 ORDER BY f.ID",
          "SELECT t.VAR_ALPHA, t.VAR_BETA, t.VAR_GAMMA, t.VAR_DELTA FROM FEATURE_TRANSITION t JOIN FEATURE f ON "
          "f.ID = t.FEATURE_ID WHERE f.RUN_ID = 7 ORDER BY f.ID, t.ROWID"})
    {
      auto rows = db.prepare(sql);
      const int per_feature = std::string(sql).find("FEATURE_TRANSITION") != std::string::npos ? 2 : 1;
      for (std::size_t r = 0; r < cases.size(); ++r)
      {
        const auto& scores = cases[r];
        for (int k = 0; k < per_feature; ++k)
        {
          ASSERT_TRUE(rows.step()) << sql << " threads " << threads << " record " << r;
          const char* names[] = {"alpha", "beta", "gamma", "delta"};
          for (int c = 0; c < 4; ++c)
          {
            const auto it = scores.find(names[c]);
            if (it == scores.end()) ASSERT_TRUE(rows.isNull(c)) << sql << " " << names[c] << " record " << r;
            else ASSERT_DOUBLE_EQ(rows.getDouble(c), it->second) << sql << " " << names[c] << " record " << r;
          }
        }
      }
      EXPECT_FALSE(rows.step()) << sql;
    }
  }
}

// The score tables are read beside the features on connections of their own: the same table at
// any thread limit, with a feature missing from one score table (NaN there), score rows of a
// feature the file does not hold (left out), a score table out of feature order, and a feature of
// a precursor the library does not hold (left out).
TEST(GRZFile, ScoreTableIsTheSameAtAnyThreadLimit)
{
  ScratchDir dir;
  const std::string path = (dir / "r.grz").string();
  createGlimraResults(path, GlimraFixtureOptions{});
  std::int64_t first_feature = 0;
  {
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_WRITE);
    first_feature = db.prepare("SELECT MIN(ID) FROM FEATURE").singleInt64();
    db.execute("DELETE FROM FEATURE_MS1 WHERE FEATURE_ID = (SELECT MIN(ID) FROM FEATURE)");
    db.execute("INSERT INTO FEATURE_MS2 SELECT * FROM FEATURE_MS2 WHERE FEATURE_ID = (SELECT MAX(ID) FROM FEATURE)");
    db.execute("UPDATE FEATURE_MS2 SET FEATURE_ID = (SELECT MAX(ID) + 1 FROM FEATURE) WHERE ROWID = "
               "(SELECT MAX(ROWID) FROM FEATURE_MS2)");
    // The second feature's MS1 row moves to the end of its table.
    db.execute("CREATE TEMP TABLE moved AS SELECT * FROM FEATURE_MS1 WHERE FEATURE_ID = "
               "(SELECT MIN(ID) FROM FEATURE WHERE ID > (SELECT MIN(ID) FROM FEATURE))");
    db.execute("DELETE FROM FEATURE_MS1 WHERE FEATURE_ID = (SELECT FEATURE_ID FROM moved)");
    db.execute("INSERT INTO FEATURE_MS1 SELECT * FROM moved");
    db.execute("INSERT INTO FEATURE(RUN_ID, PRECURSOR_ID) SELECT RUN_ID, -5 FROM FEATURE LIMIT 1");
  }
  const int before_limit = static_cast<int>(ThreadBudget::threads());
  std::vector<GRZScoreTable> tables;
  for (int threads : {1, 4})
  {
    ThreadBudget::set(static_cast<unsigned>(threads));
    tables.push_back(GRZFile(path, false).readScoreTable(GRZFile::ScoreLevel::MS1MS2));
  }
  ThreadBudget::set(static_cast<unsigned>(before_limit));

  const GRZScoreTable& one = tables[0];
  const GRZScoreTable& four = tables[1];
  ASSERT_GT(one.rows(), 0u);
  EXPECT_EQ(one.feature_id, four.feature_id);
  EXPECT_EQ(one.group, four.group);
  EXPECT_EQ(one.decoy, four.decoy);
  EXPECT_EQ(one.columns, four.columns);
  EXPECT_EQ(one.targets_without_rows, four.targets_without_rows);
  EXPECT_EQ(one.decoys_without_rows, four.decoys_without_rows);
  ASSERT_EQ(one.values.size(), four.values.size());
  EXPECT_EQ(std::memcmp(one.values.data(), four.values.data(), one.values.size() * sizeof(double)), 0);

  ASSERT_EQ(one.feature_id.front(), first_feature);
  std::size_t ms1_columns = 0, ms2_columns = 0;
  const std::size_t width = one.columns.size();
  for (std::size_t c = 0; c < width; ++c)
  {
    const bool ms1 = one.columns[c].rfind("MS1:", 0) == 0;
    (ms1 ? ms1_columns : ms2_columns) += 1;
    EXPECT_EQ(std::isnan(one.values[c]), ms1) << one.columns[c];
    EXPECT_FALSE(std::isnan(one.values[width + c])) << "moved row, " << one.columns[c];
  }
  EXPECT_GT(ms1_columns, 0u);
  EXPECT_GT(ms2_columns, 0u);
  SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
  EXPECT_EQ(static_cast<std::int64_t>(one.rows()),
            db.prepare("SELECT COUNT(*) FROM FEATURE f JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID").singleInt64());
  EXPECT_EQ(static_cast<std::int64_t>(one.rows()) + 1, db.prepare("SELECT COUNT(*) FROM FEATURE").singleInt64());
}

TEST(GRZFile, InferenceRowsAndRunNames)
{
  ScratchDir dir;
  GlimraFixtureOptions options;
  options.proteins = 10;
  const std::string path = (dir / "r.grz").string();
  createGlimraResults(path, options);
  {
    GRZFile file(path);
    EXPECT_THROW(file.readLevelContextData(InferenceLevel::Peptide, InferenceContext::Global), Exception::IncompatibleInput);
    const auto names = file.readRunBasenames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(1), "run1.mzML");
  }
  ResultRescorer().score(path, ResultRescorer::MS2, "");

  const std::int64_t targets = options.proteins * options.peptides_per_protein; // decoy peptide: targets + target
  // A peptide shared by two proteins gives a protein row for each (protein inference groups
  // them); decoy proteins name the target they mirror, and decoy peptides (through the names of
  // their precursors, the decoy tag before the target's name) the peptide they were made from.
  {
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_WRITE);
    db.execute("INSERT INTO PEPTIDE_PROTEIN_MAPPING VALUES (1, 2)");
    const std::string name_decoys = "UPDATE PRECURSOR SET TRAML_ID = 'DECOY_' || (SELECT t.TRAML_ID FROM PRECURSOR t "
                                    "WHERE t.ID = PRECURSOR.ID - " + std::to_string(targets) + ") WHERE DECOY = 1";
    db.execute(name_decoys.c_str());
  }
  GRZFile file(path);
  const auto peptides = file.readLevelContextData(InferenceLevel::Peptide, InferenceContext::Global);
  EXPECT_EQ(peptides.size(), 2u * 60);
  EXPECT_FALSE(peptides.front().run_id.has_value());
  for (const auto& row : peptides)
    EXPECT_EQ(row.counterpart_id, row.decoy ? std::optional<std::int64_t>(row.id - targets) : std::nullopt) << row.id;
  const auto proteins = file.readLevelContextData(InferenceLevel::Protein, InferenceContext::RunSpecific);
  EXPECT_EQ(proteins.size(), 2u * 61);
  EXPECT_TRUE(proteins.front().run_id.has_value());
  std::set<std::int64_t> of_peptide_one;
  for (const auto& row : proteins)
  {
    ASSERT_TRUE(row.peptide_id.has_value());
    if (*row.peptide_id == 1) of_peptide_one.insert(row.id);
    // DECOY_PROT<i> (identifier 10 + i) mirrors PROT<i>.
    if (row.decoy) EXPECT_EQ(row.counterpart_id, std::optional<std::int64_t>(row.id - 10));
    else EXPECT_FALSE(row.counterpart_id.has_value());
    EXPECT_EQ(row.peptide_counterpart_id, row.decoy ? std::optional<std::int64_t>(*row.peptide_id - targets) : std::nullopt);
  }
  EXPECT_EQ(of_peptide_one, (std::set<std::int64_t>{1, 2}));
  const auto genes = file.readLevelContextData(InferenceLevel::Gene, InferenceContext::ExperimentWide);
  EXPECT_EQ(genes.size(), 2u * 60);

  // Results of a context replace that context's rows only.
  file.writeLevelContextResults("", InferenceLevel::Protein, InferenceContext::Global, {{std::nullopt, 1, false, 2.0, 0.1, 0.001, 0.01}});
  file.writeLevelContextResults("", InferenceLevel::Protein, InferenceContext::RunSpecific, {{1, 1, false, 2.0, 0.1, 0.002, 0.01}, {2, 1, false, 2.0, 0.1, 0.003, 0.01}});
  file.writeLevelContextResults("", InferenceLevel::Protein, InferenceContext::Global, {{std::nullopt, 2, false, 2.0, 0.1, 0.004, 0.01}});
  SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM SCORE_PROTEIN WHERE CONTEXT = 'global' AND RUN_ID IS NULL AND PROTEIN_ID = 2"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM SCORE_PROTEIN WHERE CONTEXT = 'global'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM SCORE_PROTEIN WHERE CONTEXT = 'run-specific'"), 2);
}

namespace
{
  // A result file of 60 proteins, rescored at the peak-group level.
  // The fixture rescored at peak-group level; with its precursor ions, at transition level too.
  std::string rescoredResults(const ScratchDir& dir, bool precursor_ions = false)
  {
    GlimraFixtureOptions options;
    options.proteins = 60;
    options.precursor_ions = precursor_ions;
    const std::string path = (dir / "r.grz").string();
    createGlimraResults(path, options);
    ResultRescorer().score(path, ResultRescorer::MS1MS2, "");
    if (precursor_ions) ResultRescorer().score(path, ResultRescorer::TRANSITION, "");
    return path;
  }
} // namespace

TEST(GRZFile, ExportRowsSumDetectingTransitions)
{
  ScratchDir dir;
  const std::string path = rescoredResults(dir);

  // Default filter, no transition scores: the three detecting transitions (4 + 3 + 2 tenths of
  // the area) are summed without a PEP filter; no quantity is empty.
  ResultTableExportFilterConfig filter;
  std::vector<ResultTableExportRow> rows;
  {
    GRZFile file(path, false);
    rows = file.readResultTableExportRows(filter);
  }
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows)
  {
    EXPECT_FALSE(row.decoy);
    EXPECT_LE(row.qvalue, 0.05);
    EXPECT_EQ(row.transitions_used, 3);
    EXPECT_NEAR(row.transition_intensity, 0.9 * row.ms2_area_intensity, 1e-6 * row.ms2_area_intensity);
    EXPECT_TRUE(std::isfinite(row.quantity()));
    EXPECT_EQ(row.run_name.substr(0, 3), "run");
    EXPECT_FALSE(row.protein_accessions.empty());
  }

  // With transition scores, transitions above the PEP limit are left out.
  ResultRescorer().score(path, ResultRescorer::TRANSITION, "");
  {
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_WRITE);
    // The first transition of every peak group fails the limit.
    db.execute("UPDATE SCORE_TRANSITION SET PEP = 0.1; UPDATE SCORE_TRANSITION SET PEP = 0.9 WHERE (TRANSITION_ID - 1) % 4 = 0");
  }
  GRZFile file(path, false);
  const auto filtered = file.readResultTableExportRows(filter);
  ASSERT_EQ(filtered.size(), rows.size());
  for (const auto& row : filtered)
  {
    EXPECT_EQ(row.transitions_used, 2);
    EXPECT_NEAR(row.transition_intensity, 0.5 * row.ms2_area_intensity, 1e-6 * row.ms2_area_intensity);
  }

  // Decoys kept on request; transition quantification off leaves the MS2 area as quantity.
  filter.exclude_decoys = false;
  filter.transition_quantification = false;
  filter.max_rs_peakgroup_qvalue = 1.0;
  const auto all = file.readResultTableExportRows(filter);
  EXPECT_EQ(all.size(), 2u * 2 * 180);
  for (const auto& row : all) EXPECT_EQ(row.quantity(), row.ms2_area_intensity);
}

namespace
{
  // Spreads the file's feature ids over more than half the range of 64-bit ids (other writers draw
  // them at random), keeping their order: the span of ids is beyond a signed 64-bit difference.
  void spreadFeatureIds(const std::string& path)
  {
  SqliteDatabase db(path, SqliteDatabase::Mode::READ_WRITE);
  const std::int64_t middle = db.prepare("SELECT (MIN(ID) + MAX(ID)) / 2 FROM FEATURE").singleInt64();
  const std::int64_t half = db.prepare("SELECT (MAX(ID) - MIN(ID)) / 2 + 1 FROM FEATURE").singleInt64();
  const std::string step = std::to_string(std::numeric_limits<std::int64_t>::max() / 16 * 10 / half);
  const std::string middle_text = std::to_string(middle);
  db.execute(("UPDATE FEATURE SET ID = (ID - " + middle_text + ") * " + step).c_str());
  std::vector<std::string> tables;
  auto names = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  while (names.step()) tables.push_back(names.getText(0));
  for (const auto& table : tables)
  {
    const auto columns = db.columnNames(table);
    if (std::find(columns.begin(), columns.end(), "FEATURE_ID") == columns.end()) continue;
    db.execute(("UPDATE " + table + " SET FEATURE_ID = (FEATURE_ID - " + middle_text + ") * " + step).c_str());
  }
}
} // namespace

// The peak groups and their detecting areas are read in stretches of feature ids on several
// connections when threads allow: the rows, their order and their sums are those of one
// connection, also where the ids span every 64-bit value.
TEST(GRZFile, ExportRowsAreTheSameAtAnyThreadLimit)
{
  ScratchDir dir;
  const std::string path = rescoredResults(dir);
  const std::string spread = (dir / "spread.grz").string();
  fs::copy_file(path, spread);
  spreadFeatureIds(spread);
  ResultTableExportFilterConfig filter;
  filter.exclude_decoys = false;
  filter.max_rs_peakgroup_qvalue = 1.0;

  for (const std::string& file : {path, spread})
  {
    const int before_limit = static_cast<int>(ThreadBudget::threads());
    std::vector<std::vector<ResultTableExportRow>> reads;
    for (int threads : {1, 2, 3, 8})
    {
      ThreadBudget::set(static_cast<unsigned>(threads));
      reads.push_back(GRZFile(file, false).readResultTableExportRows(filter));
    }
    ThreadBudget::set(static_cast<unsigned>(before_limit));

    ASSERT_EQ(reads[0].size(), 2u * 2 * 180) << file;
    for (std::size_t r = 1; r < reads.size(); ++r)
    {
      ASSERT_EQ(reads[r].size(), reads[0].size()) << file << " " << r;
      for (std::size_t i = 0; i < reads[0].size(); ++i)
      {
        const auto& a = reads[0][i];
        const auto& b = reads[r][i];
        EXPECT_EQ(std::tie(a.run_id, a.precursor_id, a.feature_id, a.peptide_id, a.transitions_used),
                  std::tie(b.run_id, b.precursor_id, b.feature_id, b.peptide_id, b.transitions_used))
          << file << " " << r << " " << i;
        EXPECT_EQ(std::memcmp(&a.transition_intensity, &b.transition_intensity, sizeof(double)), 0) << r << " " << i;
        EXPECT_EQ(a.protein_accessions, b.protein_accessions);
      }
    }
  }
}

// The export rows' draft holds nothing that the inference writes: read on several threads before
// the peptides' global q-values are stored and finished after, it gives the rows of one read after
// them, with the peptide cut applied to every row.
TEST(GRZFile, ExportDraftReadBeforeInferenceGivesTheRowsReadAfter)
{
  ScratchDir dir;
  const std::string path = rescoredResults(dir);
  ResultTableExportFilterConfig filter;
  filter.max_rs_peakgroup_qvalue = 1.0;
  const unsigned before_limit = ThreadBudget::threads();
  ThreadBudget::set(4);
  const std::size_t uncut = GRZFile(path, false).readResultTableExportRows(filter).size();
  const auto draft = GRZFile(path, false).readResultTableExportDraft(filter);
  {
    std::vector<LevelContextResultRow> peptides;
    {
      SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
      auto ids = db.prepare("SELECT ID FROM PEPTIDE");
      while (ids.step())
      {
        const std::int64_t id = ids.getInt64(0);
        peptides.push_back({std::nullopt, id, false, 1.0, 0.1, id % 2 ? 0.001 : 0.5, 0.01});
      }
    }
    GRZFile(path, true).writeLevelContextResults("", InferenceLevel::Peptide, InferenceContext::Global, peptides);
  }
  const auto finished = GRZFile(path, false).finishResultTableExportRows(*draft, filter);
  const auto read_after = GRZFile(path, false).readResultTableExportRows(filter);
  ThreadBudget::set(before_limit);

  ASSERT_FALSE(read_after.empty());
  EXPECT_LT(read_after.size(), uncut);
  ASSERT_EQ(finished.size(), read_after.size());
  for (std::size_t i = 0; i < read_after.size(); ++i)
  {
    const auto& a = finished[i];
    const auto& b = read_after[i];
    EXPECT_EQ(std::tie(a.feature_id, a.peptide_id, a.peptide_qvalue, a.transitions_used, a.protein_accessions),
              std::tie(b.feature_id, b.peptide_id, b.peptide_qvalue, b.transitions_used, b.protein_accessions))
      << i;
    EXPECT_EQ(std::memcmp(&a.transition_intensity, &b.transition_intensity, sizeof(double)), 0) << i;
    EXPECT_EQ(b.peptide_id % 2, 1) << i;
  }
}

// A file the side reads cannot read fails with the same message at any thread limit: with both
// the peak groups and the detecting areas unreadable, the peak groups' failure (read first on one
// thread, started first on several) is the one reported.
TEST(GRZFile, ExportRowsFailTheSameAtAnyThreadLimit)
{
  const struct
  {
    const char* breakage;
    const char* expected; // in the message
  } cases[] = {
    {"ALTER TABLE SCORE_MS2 RENAME COLUMN QVALUE TO Q", "QVALUE"},
    {"ALTER TABLE FEATURE_TRANSITION RENAME COLUMN AREA_INTENSITY TO A", "AREA_INTENSITY"},
    {"ALTER TABLE SCORE_MS2 RENAME COLUMN QVALUE TO Q; "
     "ALTER TABLE FEATURE_TRANSITION RENAME COLUMN AREA_INTENSITY TO A",
     "QVALUE"},
  };
  ScratchDir dir;
  const std::string rescored = rescoredResults(dir);
  const unsigned before_limit = ThreadBudget::threads();
  for (const auto& c : cases)
  {
    const std::string path = (dir / "broken.grz").string();
    std::filesystem::copy_file(rescored, path, std::filesystem::copy_options::overwrite_existing);
    SqliteDatabase(path, SqliteDatabase::Mode::READ_WRITE).execute(c.breakage);
    std::vector<std::string> messages;
    for (unsigned threads : {1u, 4u})
    {
      ThreadBudget::set(threads);
      try
      {
        GRZFile(path, false).readResultTableExportRows(ResultTableExportFilterConfig{});
        messages.push_back("no failure");
      }
      catch (const Exception::BaseException& e)
      {
        messages.push_back(e.what());
      }
    }
    ThreadBudget::set(before_limit);
    EXPECT_NE(messages[0].find(c.expected), std::string::npos) << c.breakage << ": " << messages[0];
    EXPECT_EQ(messages[0], messages[1]) << c.breakage;
  }
}

TEST(GRZFile, ExportRowsWithPeptidoforms)
{
  ScratchDir dir;
  GlimraFixtureOptions options;
  options.proteins = 20;
  const std::string path = (dir / "r.grz").string();
  createGlimraResults(path, options);
  ResultRescorer().score(path, ResultRescorer::MS1MS2, "");
  ResultRescorer().score(path, ResultRescorer::TRANSITION, "");
  ResultTableExportFilterConfig filter;
  std::size_t plain = 0;
  {
    GRZFile file(path);
    plain = file.readResultTableExportRows(filter).size();
    const auto precursors = file.readIPFPrecursorData();
    const auto transitions = file.readIPFTransitionData();
    ASSERT_FALSE(transitions.empty());
    EXPECT_FALSE(file.readIPFAlignmentData().empty()) << "two runs: rescoring aligned their peak groups";
    // Peak group of each precursor: its own peptide at PEP 0.1, the next peptide at 0.5 (kept)
    // or, for odd precursors, only the next one at 0.9 (left out in the peptidoform view).
    std::vector<IPFResultRow> rows;
    for (const auto& p : precursors)
    {
      if (p.precursor_id % 2 == 0) rows.push_back({p.feature_id, p.precursor_id, 0.1, 0.1, 0.1});
      rows.push_back({p.feature_id, p.precursor_id + 1, 0.1, 0.5, p.precursor_id % 2 == 0 ? 0.5 : 0.9});
    }
    file.writeIPFResults("", rows);
  }
  GRZFile file(path, false);
  filter.ipf_representation = IpfRepresentation::Disable;
  EXPECT_EQ(file.readResultTableExportRows(filter).size(), plain);
  filter.ipf_representation = IpfRepresentation::Augmented;
  const auto augmented = file.readResultTableExportRows(filter);
  ASSERT_EQ(augmented.size(), plain);
  filter.ipf_representation = IpfRepresentation::Peptidoform;
  const auto peptidoforms = file.readResultTableExportRows(filter);
  ASSERT_FALSE(peptidoforms.empty());
  EXPECT_LT(peptidoforms.size(), plain);
  for (const auto& row : peptidoforms)
  {
    EXPECT_EQ(row.precursor_id % 2, 0);
    EXPECT_EQ(row.peptide_id, row.precursor_id);
    ASSERT_TRUE(row.ipf_pep.has_value());
    EXPECT_DOUBLE_EQ(*row.ipf_pep, 0.1);
    EXPECT_EQ(row.ipf_peptidoform, row.modified_sequence);
  }
  for (const auto& row : augmented)
  {
    ASSERT_TRUE(row.ipf_pep.has_value());
    EXPECT_DOUBLE_EQ(*row.ipf_pep, row.precursor_id % 2 == 0 ? 0.1 : 0.9);
  }
}

namespace
{
  // `count` peak groups of six transitions, each with a few scores.
  std::vector<GRZFeatureRecord> peakGroups(std::size_t count)
  {
    std::vector<GRZFeatureRecord> features(count);
    for (std::size_t i = 0; i < count; ++i)
    {
      auto& feature = features[i];
      feature.precursor_id = static_cast<std::int64_t>(i % 50 + 1);
      feature.exp_rt = static_cast<double>(i);
      feature.ms2_scores["xcorr_shape"] = 0.5 + static_cast<double>(i % 7);
      feature.ms2_scores["library_corr"] = 0.25 * static_cast<double>(i % 3);
      for (std::int64_t t = 1; t <= 6; ++t)
      {
        GRZTransitionRecord transition;
        transition.transition_id = t;
        transition.area_intensity = static_cast<double>(i * t);
        transition.scores["log_sn_score"] = static_cast<double>(t);
        feature.transitions.push_back(transition);
      }
    }
    return features;
  }

  // In a child process: the second run's rows written with every file capped at `bytes` (SIGXFSZ
  // ignored, as the tools do). Exits 5 when the write fails as an output that cannot be written,
  // 8 for any other failure, 0 when it succeeds; the error goes to stderr.
  [[noreturn]] void writeUnderSizeLimit(const std::string& path, std::size_t bytes, std::size_t rows)
  {
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    try
    {
      GlimraGRZWriter writer(path);
      writer.addRun(2, "run2.mzML");
      writer.writeFeatures(2, peakGroups(rows));
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      std::fprintf(stderr, "%s\n", e.what());
      std::exit(5);
    }
    catch (const std::exception& e)
    {
      std::fprintf(stderr, "%s\n", e.what());
      std::exit(8);
    }
    std::exit(0);
  }
} // namespace

// A file-size limit that a later transaction of feature rows runs into, in the midst of its rows
// (more than SQLite's page cache holds, so pages reach the file before the commit) or at its
// commit: SQLite has then rolled the transaction back by itself, and the write fails naming the
// file and the cause, not a rollback that found no transaction. The file is back at its last
// commit with no journal beside it, and it is not complete.
TEST(GlimraGRZWriter, SizeLimitInALaterTransactionLeavesTheLastCommit)
{
  for (const std::size_t later_rows : {40000u, 200u})
  {
    SCOPED_TRACE(std::to_string(later_rows) + " rows in the later transaction");
    ScratchDir dir;
    const std::string path = (dir / "w.grz").string();
    const std::string library = (dir / "library.pqp").string();
    GlimraFixtureOptions options;
    options.proteins = 4;
    createGlimraLibrary(library, options);
    GlimraGRZWriter::createFromLibrary(library, path);
    {
      GlimraGRZWriter writer(path);
      writer.addRun(1, "run1.mzML");
      writer.writeFeatures(1, peakGroups(100));
      writer.commit();
    }
    const std::string committed = readFile(path);
    EXPECT_EXIT(writeUnderSizeLimit(path, committed.size() + 8192, later_rows),
      testing::ExitedWithCode(5), "w\\.grz: .*\\(File too large\\)");
    EXPECT_EQ(treeEntries(dir.path()), (std::vector<std::string>{"library.pqp", "w.grz"}));
    {
      SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
      EXPECT_EQ(count(db, "SELECT COUNT(*) FROM FEATURE"), 100);
      EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RUN"), 2); // the second run's row was a commit of its own
    }
    EXPECT_EQ(fs::file_size(path), committed.size());
    try
    {
      GRZFile file(path, false);
      ADD_FAILURE() << "an incomplete file was read";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_EQ(std::string(e.what()), path + ": incomplete: the run that wrote it did not finish");
    }
  }
}

// A run is judged to lack precursor ions in MS2 from the transition-level PEPs of its
// precursor-ion transitions, not from their areas (nonzero here): where fewer than a tenth
// of its likely peak groups have confident precursor-ion evidence, its peak groups get no MS2
// precursor evidence and a warning names the run; the other run keeps its evidence.
TEST(GRZFile, RunsWithoutConfidentPrecursorIonsGiveNoMs2PrecursorEvidence)
{
  ScratchDir dir;
  const std::string rescored = rescoredResults(dir, true);
  struct Case
  {
    std::string name;
    int confident_percent; // of run2's precursor-ion rows at PEP 0.01, the others at 0.99
    bool evidence;
  };
  for (const Case& c : {Case{"noise only", 0, false}, Case{"a few confident by chance", 4, false},
                        Case{"confident throughout", 100, true}})
  {
    const std::string path = (dir / "case.grz").string();
    fs::copy_file(rescored, path, fs::copy_options::overwrite_existing);
    {
      SqliteDatabase db(path, SqliteDatabase::Mode::READ_WRITE);
      const std::string ions = "TRANSITION_ID IN (SELECT ID FROM TRANSITION WHERE ANNOTATION = 'MS2 precursor')";
      db.execute(("UPDATE SCORE_TRANSITION SET PEP = 0.01 WHERE " + ions).c_str());
      db.execute(("UPDATE SCORE_TRANSITION SET PEP = CASE WHEN FEATURE_ID % 100 < " +
                  std::to_string(c.confident_percent) + " THEN 0.01 ELSE 0.99 END WHERE " + ions +
                  " AND FEATURE_ID IN (SELECT f.ID FROM FEATURE f JOIN RUN r ON r.ID = f.RUN_ID WHERE r.FILENAME "
                  "LIKE '%run2.mzML')")
                   .c_str());
      const std::string areas = "SELECT COUNT(*) FROM FEATURE_TRANSITION WHERE AREA_INTENSITY > 0 AND " + ions;
      EXPECT_GT(count(db, areas.c_str()), 100) << "the precursor-ion traces have areas";
    }
    LogCapture warnings(Logger::Channel::Warn);
    GRZFile file(path, false);
    const auto names = file.readRunBasenames();
    ASSERT_EQ(names.size(), 2u);
    std::map<std::string, std::pair<int, int>> with_evidence; // run -> (rows with MS2 precursor PEP, rows)
    for (const auto& row : file.readIPFPrecursorData())
    {
      auto& [evidence, rows] = with_evidence[names.at(row.run_id)];
      evidence += std::isfinite(row.ms2_precursor_pep) ? 1 : 0;
      ++rows;
    }
    EXPECT_EQ(with_evidence["run1.mzML"].first, with_evidence["run1.mzML"].second) << c.name;
    EXPECT_EQ(with_evidence["run2.mzML"].first, c.evidence ? with_evidence["run2.mzML"].second : 0) << c.name;
    const std::string told = warnings.str();
    EXPECT_EQ(told.find("Run 'run2.mzML' shows no precursor ion") != std::string::npos, !c.evidence) << told;
    EXPECT_EQ(told.find("run1.mzML"), std::string::npos) << told;
  }
}

// A run left without a row in the export is named in a warning with the step that removed its
// last peak groups, once for the file object however often its rows are read.
TEST(GRZFile, ExportNamesRunsLeftWithoutRows)
{
  ScratchDir dir;
  const std::string rescored = rescoredResults(dir);
  const std::string run2 = "(SELECT f.ID FROM FEATURE f JOIN RUN r ON r.ID = f.RUN_ID WHERE r.FILENAME LIKE '%run2.mzML')";
  struct Case
  {
    std::string name;
    std::string change; // SQL on the rescored file
    bool peptidoforms;  // SCORE_IPF for run1's peak groups only
    std::string cause;  // in the warning about run2; empty: no warning
  };
  for (const Case& c :
       {Case{"every run kept", "", false, ""},
        Case{"run2 beyond the q-value cut", "UPDATE SCORE_MS2 SET QVALUE = 1 WHERE FEATURE_ID IN " + run2, false,
             "max_rs_peakgroup_qvalue"},
        Case{"run2 without a confident peptidoform", "", true, "ipf_max_peptidoform_pep"}})
  {
    const std::string path = (dir / "case.grz").string();
    fs::copy_file(rescored, path, fs::copy_options::overwrite_existing);
    if (!c.change.empty()) SqliteDatabase(path, SqliteDatabase::Mode::READ_WRITE).execute(c.change.c_str());
    if (c.peptidoforms)
    {
      GRZFile file(path);
      std::vector<IPFResultRow> rows;
      const auto names = file.readRunBasenames();
      for (const auto& p : file.readIPFPrecursorData())
        if (names.at(p.run_id) == "run1.mzML") rows.push_back({p.feature_id, p.precursor_id, 0.1, 0.1, 0.1});
      file.writeIPFResults("", rows);
    }
    LogCapture warnings(Logger::Channel::Warn);
    GRZFile file(path, false);
    std::set<std::int64_t> runs;
    for (int read = 0; read < 2; ++read)
      for (const auto& row : file.readResultTableExportRows(ResultTableExportFilterConfig{})) runs.insert(row.run_id);
    EXPECT_EQ(runs.size(), c.cause.empty() ? 2u : 1u) << c.name;
    const std::string told = warnings.str();
    if (c.cause.empty())
    {
      EXPECT_EQ(told.find("has no row"), std::string::npos) << c.name << ": " << told;
      continue;
    }
    const std::string named = "Run 'run2.mzML' has no row in the results: ";
    const auto at = told.find(named);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << told;
    EXPECT_EQ(told.find(named, at + 1), std::string::npos) << c.name << ": told once";
    EXPECT_NE(told.find(c.cause, at), std::string::npos) << c.name << ": " << told;
    EXPECT_EQ(told.find("run1.mzML"), std::string::npos) << c.name << ": " << told;
  }
}
