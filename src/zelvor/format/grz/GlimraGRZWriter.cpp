/*
 * Writes runs, features and their scores into the result tables of an SQLite GRZ file, each write
 * in a transaction of its own. For each score level, writeFeatureSlices first gathers the sorted
 * union of the score column names that the slices' rows carry, and adds the missing ones as REAL
 * columns. It then gives the feature identifiers itself and fills four batched inserts row by row,
 * mapping each slice's own score columns onto that shared list. With the completion record kept,
 * WRITE_STATE holds 0 from creation or opening until commit() sets it to 1.
 */
#include <zelvor/format/grz/GlimraGRZWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteBatchedInsert.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>
#include <zelvor/format/sqlite/SqliteTransaction.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

namespace Zelvor
{
  namespace
  {
    // One level's score columns of a transaction: those its rows carry, sorted, and per slice
    // where each of the slice's columns goes.
    class TransactionColumns
    {
    public:
      // `level(slice)` gives the slice's GRZScoreColumns, `rows(slice, visit)` calls visit(row)
      // for each of the level's rows of the slice.
      template <typename Level, typename Rows>
      TransactionColumns(const std::vector<GRZFeatureSlice>& slices, Level level, Rows rows)
      {
        // used[s][c] is set when any of the level's rows in slice s carries slice column c; only
        // such columns join the transaction's list.
        std::vector<std::vector<char>> used(slices.size());
        // A std::set merges names shared by several slices and keeps them sorted, which the
        // lower_bound below relies on.
        std::set<std::string> columns;
        for (std::size_t s = 0; s < slices.size(); ++s)
        {
          const GRZScoreColumns& scores = level(slices[s]);
          used[s].assign(scores.columns().size(), 0);
          // When consecutive rows return the same carried list (same address), its columns are
          // already marked and the row is skipped.
          const std::vector<std::uint32_t>* last = nullptr;
          rows(slices[s], [&](std::size_t row) {
            const auto& carried = scores.carried(row);
            if (&carried == last) return;
            last = &carried;
            for (const std::uint32_t c : carried) used[s][c] = 1;
          });
          for (std::size_t c = 0; c < used[s].size(); ++c)
            if (used[s][c]) columns.insert(scores.columns()[c]);
        }
        // Example: slice 0 carries {B, A} and slice 1 carries {C, A}; columns_ becomes A, B, C.
        columns_.assign(columns.begin(), columns.end());
        target_.resize(slices.size());
        for (std::size_t s = 0; s < slices.size(); ++s)
        {
          const auto& names = level(slices[s]).columns();
          // A slice column that no visited row carries keeps -1; append only follows the carried
          // indices of rows visited here, so it never reads one.
          target_[s].assign(names.size(), -1);
          // Continuing the example, slice 1's C maps to 2 and its A to 0, found by binary search
          // in the sorted columns_.
          for (std::size_t c = 0; c < names.size(); ++c)
            if (used[s][c])
              target_[s][c] =
                static_cast<int>(std::lower_bound(columns_.begin(), columns_.end(), names[c]) - columns_.begin());
        }
        // row_ starts all NaN, and append restores it after each row.
        row_.assign(columns_.size(), std::numeric_limits<double>::quiet_NaN());
      }

      const std::vector<std::string>& columns() const { return columns_; }

      // Adds a row's values in the transaction's columns to the row being inserted (NaN, stored
      // as NULL, where the row lacks a score).
      void append(SqliteBatchedInsert& insert, std::size_t slice, const GRZScoreColumns& scores, std::size_t row)
      {
        // Only the row's carried columns are set, so every other transaction column goes out as
        // NaN; the same entries are reset afterwards, so the next call again starts from all NaN.
        const auto& carried = scores.carried(row);
        const double* values = scores.values(row);
        const auto& target = target_[slice];
        for (const std::uint32_t c : carried) row_[static_cast<std::size_t>(target[c])] = values[c];
        // Values go out in columns_ order, which is the order withScores appends the names to the
        // insert's column list.
        for (const double value : row_) insert.add(value);
        for (const std::uint32_t c : carried)
          row_[static_cast<std::size_t>(target[c])] = std::numeric_limits<double>::quiet_NaN();
      }

    private:
      std::vector<std::string> columns_;
      std::vector<std::vector<int>> target_; // per slice and slice column: the column here, -1 if unused
      std::vector<double> row_;              // one row's values, NaN between rows
    };

    // The fixed columns followed by the score columns; the score column names were validated by
    // scoreColumnName and are known to the table.
    std::vector<std::string> withScores(std::vector<std::string> fixed, const std::vector<std::string>& scores)
    {
      // Score columns come last, in the sorted order in which TransactionColumns::append emits
      // their values.
      fixed.insert(fixed.end(), scores.begin(), scores.end());
      return fixed;
    }

    // Records whether the file holds every feature of the run that writes it.
    void recordCompletion(SqliteDatabase& db, bool complete)
    {
      // Created if absent and then emptied, so the table holds exactly one row after the insert
      // below.
      db.execute("CREATE TABLE IF NOT EXISTS WRITE_STATE(COMPLETE INT NOT NULL); DELETE FROM WRITE_STATE");
      db.prepare("INSERT INTO WRITE_STATE(COMPLETE) VALUES (?1)").bind(1, complete ? 1 : 0).run();
    }
  } // namespace

  std::string GlimraGRZWriter::scoreColumnName(const std::string& score_name)
  {
    // An empty name would otherwise give the bare column name VAR_.
    if (score_name.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Empty feature score name.");
    }
    std::string column = "VAR_";
    for (const char c : score_name)
    {
      // The cast to unsigned char keeps isalnum defined for negative char values; any other
      // character, such as a space or a quote, is refused, which lets ensureScoreColumns_ splice
      // the name into SQL text.
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Feature score name '" + score_name +
                                           "' may hold letters, digits and '_' only.");
      }
      // Upper case maps names that differ only in case to one column.
      column += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return column;
  }

  void GlimraGRZWriter::createResultTables(SqliteDatabase& db)
  {
    // IF NOT EXISTS lets this run on every opening of a file that already has the tables; the VAR_
    // columns are added later by ensureScoreColumns_.
    db.execute("CREATE TABLE IF NOT EXISTS RUN(ID INTEGER PRIMARY KEY, FILENAME TEXT);"
               "CREATE TABLE IF NOT EXISTS FEATURE(ID INTEGER PRIMARY KEY, RUN_ID INT, PRECURSOR_ID INT, EXP_RT REAL, "
               "EXP_IM REAL, NORM_RT REAL, DELTA_RT REAL, LEFT_WIDTH REAL, RIGHT_WIDTH REAL);"
               "CREATE TABLE IF NOT EXISTS FEATURE_MS1(FEATURE_ID INT, AREA_INTENSITY REAL, APEX_INTENSITY REAL);"
               "CREATE TABLE IF NOT EXISTS FEATURE_MS2(FEATURE_ID INT, AREA_INTENSITY REAL, TOTAL_AREA_INTENSITY REAL, "
               "APEX_INTENSITY REAL, TOTAL_MI REAL);"
               "CREATE TABLE IF NOT EXISTS FEATURE_TRANSITION(FEATURE_ID INT, TRANSITION_ID INT, AREA_INTENSITY REAL, "
               "TOTAL_AREA_INTENSITY REAL, APEX_INTENSITY REAL);"
               "CREATE INDEX IF NOT EXISTS FEATURE_RUN_INDEX ON FEATURE(RUN_ID);"
               "CREATE INDEX IF NOT EXISTS FEATURE_MS1_INDEX ON FEATURE_MS1(FEATURE_ID);"
               "CREATE INDEX IF NOT EXISTS FEATURE_MS2_INDEX ON FEATURE_MS2(FEATURE_ID);"
               "CREATE INDEX IF NOT EXISTS FEATURE_TRANSITION_INDEX ON FEATURE_TRANSITION(FEATURE_ID);");
  }

  void GlimraGRZWriter::createFromLibrary(const std::string& library_path, const std::string& grz_path)
  {
    // The callback gets the copy's database; it adds the empty result tables and records the file
    // as not complete.
    SqliteFileCopy::copyDatabase(library_path, grz_path, [](SqliteDatabase& db) {
      createResultTables(db);
      recordCompletion(db, false);
    });
  }

  GlimraGRZWriter::GlimraGRZWriter(const std::string& grz_path, CompletionRecord record)
    : db_(std::make_unique<SqliteDatabase>(grz_path, SqliteDatabase::Mode::READ_WRITE)), record_(record)
  {
    // A working file is made anew by a new run: its commits do not wait for the disc. The journal
    // still undoes a failed transaction.
    db_->execute("PRAGMA synchronous = OFF");
    // Table creation and the completion row go into one transaction, so a failure leaves neither.
    SqliteTransaction transaction(*db_);
    createResultTables(*db_);
    // Opening a file sets COMPLETE back to 0 even when an earlier writer had set it to 1; only
    // this writer's commit() sets it to 1 again.
    if (record_ == CompletionRecord::KEPT) recordCompletion(*db_, false);
    transaction.commit();
  }

  GlimraGRZWriter::~GlimraGRZWriter() = default;

  void GlimraGRZWriter::commit()
  {
    // Without the record there is nothing to write at commit.
    if (record_ != CompletionRecord::KEPT) return;
    SqliteTransaction transaction(*db_);
    recordCompletion(*db_, true);
    transaction.commit();
  }

  std::int64_t GlimraGRZWriter::addRun(const std::string& filename)
  {
    // ID is left out, so SQLite assigns the row id, and lastInsertRowId returns it on the same
    // connection.
    auto stmt = db_->prepare("INSERT INTO RUN (FILENAME) VALUES (?1)");
    stmt.bind(1, filename).run();
    return db_->lastInsertRowId();
  }

  void GlimraGRZWriter::addRun(std::int64_t run_id, const std::string& filename)
  {
    // Zero and negative identifiers are refused here; a duplicate identifier is not checked before
    // the insert and meets RUN's primary key.
    if (run_id < 1)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Run identifiers must be at least 1, not " + std::to_string(run_id) + ".");
    }
    auto stmt = db_->prepare("INSERT INTO RUN (ID, FILENAME) VALUES (?1, ?2)");
    stmt.bind(1, run_id).bind(2, filename).run();
  }

  void GlimraGRZWriter::clearRun(std::int64_t run_id)
  {
    // All the deletions share one transaction, so the run's rows go together or not at all.
    SqliteTransaction transaction(*db_);
    static const char* const per_feature[] = {
      "DELETE FROM FEATURE_MS1 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
      "DELETE FROM FEATURE_MS2 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
      "DELETE FROM FEATURE_TRANSITION WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)"};
    // The per-feature rows go first, because their subqueries find the run's features through
    // FEATURE, which is emptied last.
    for (const char* sql : per_feature) db_->prepare(sql).bind(1, run_id).run();
    static const char* const score_tables[] = {
      "SCORE_MS1", "SCORE_MS2", "SCORE_TRANSITION"};
    static const char* const score_deletes[] = {
      "DELETE FROM SCORE_MS1 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
      "DELETE FROM SCORE_MS2 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
      "DELETE FROM SCORE_TRANSITION WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)"};
    for (int i = 0; i < 3; ++i)
    {
      // The SCORE_ tables exist only once a file has been rescored or inferred, so each one is
      // checked before its delete.
      if (db_->tableExists(score_tables[i])) db_->prepare(score_deletes[i]).bind(1, run_id).run();
    }
    db_->prepare("DELETE FROM FEATURE WHERE RUN_ID = ?1").bind(1, run_id).run();
    transaction.commit();
  }

  void GlimraGRZWriter::ensureScoreColumns_(const char* table, const std::vector<std::string>& columns)
  {
    // Columns already present are skipped; each new one gets its own ALTER TABLE, and existing
    // rows read NULL in it.
    const std::vector<std::string> present = db_->columnNames(table);
    for (const auto& column : columns)
    {
      if (std::find(present.begin(), present.end(), column) != present.end()) continue;
      // The column name passed scoreColumnName (letters, digits, '_'); it cannot be bound.
      const std::string sql = std::string("ALTER TABLE ") + table + " ADD COLUMN \"" + column + "\" REAL";
      db_->execute(sql.c_str());
    }
  }

  void GlimraGRZWriter::writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features)
  {
    // The layout lives only for this call, which is enough because the slice is written before the
    // call returns.
    const GRZFeatureLayout layout(features);
    writeFeatureSlices(run_id, {GRZFeatureSlice{&features, &layout, 0, features.size()}});
  }

  void GlimraGRZWriter::writeFeatureSlices(std::int64_t run_id, const std::vector<GRZFeatureSlice>& slices)
  {
    // MS1 columns come only from features with MS1 data, which are the same features that get a
    // FEATURE_MS1 row below.
    TransactionColumns ms1(
      slices, [](const GRZFeatureSlice& slice) -> const GRZScoreColumns& { return slice.layout->ms1; },
      [](const GRZFeatureSlice& slice, const auto& visit) {
        for (std::size_t f = slice.begin; f < slice.end; ++f)
          if ((*slice.records)[f].has_ms1) visit(f);
      });
    // Every feature gets an FEATURE_MS2 row, so every feature's MS2 columns are gathered.
    TransactionColumns ms2(
      slices, [](const GRZFeatureSlice& slice) -> const GRZScoreColumns& { return slice.layout->ms2; },
      [](const GRZFeatureSlice& slice, const auto& visit) {
        for (std::size_t f = slice.begin; f < slice.end; ++f) visit(f);
      });
    TransactionColumns transition_scores(
      slices, [](const GRZFeatureSlice& slice) -> const GRZScoreColumns& { return slice.layout->transitions; },
      [](const GRZFeatureSlice& slice, const auto& visit) {
        // first_transition maps a feature to the index of its first transition in the layout's
        // transition scores, so the range from first[slice.begin] to first[slice.end] covers the
        // slice's transitions.
        const auto& first = slice.layout->first_transition;
        for (std::size_t t = first[slice.begin]; t < first[slice.end]; ++t) visit(t);
      });
    const auto& ms1_columns = ms1.columns();
    const auto& ms2_columns = ms2.columns();
    const auto& transition_columns = transition_scores.columns();

    // The columns are added inside the transaction, so a write that fails does not leave new
    // columns behind.
    SqliteTransaction transaction(*db_);
    {
      ensureScoreColumns_("FEATURE_MS1", ms1_columns);
      ensureScoreColumns_("FEATURE_MS2", ms2_columns);
      ensureScoreColumns_("FEATURE_TRANSITION", transition_columns);

      // Feature identifiers follow the largest one in the table, as SQLite's own would; they are
      // given here so that the rows referring to them can be inserted in batches.
      std::int64_t next_feature_id = db_->prepare("SELECT COALESCE(MAX(ID), 0) FROM FEATURE").singleInt64();
      SqliteBatchedInsert feature_rows(*db_, "FEATURE",
                                       {"ID", "RUN_ID", "PRECURSOR_ID", "EXP_RT", "EXP_IM", "NORM_RT", "DELTA_RT",
                                        "LEFT_WIDTH", "RIGHT_WIDTH"});
      SqliteBatchedInsert ms1_rows(*db_, "FEATURE_MS1",
                                   withScores({"FEATURE_ID", "AREA_INTENSITY", "APEX_INTENSITY"}, ms1_columns));
      SqliteBatchedInsert ms2_rows(
        *db_, "FEATURE_MS2",
        withScores({"FEATURE_ID", "AREA_INTENSITY", "TOTAL_AREA_INTENSITY", "APEX_INTENSITY", "TOTAL_MI"}, ms2_columns));
      SqliteBatchedInsert transition_rows(
        *db_, "FEATURE_TRANSITION",
        withScores({"FEATURE_ID", "TRANSITION_ID", "AREA_INTENSITY", "TOTAL_AREA_INTENSITY", "APEX_INTENSITY"},
                   transition_columns));

      for (std::size_t s = 0; s < slices.size(); ++s)
      {
        const auto& slice = slices[s];
        const auto& features = *slice.records;
        const auto& layout = *slice.layout;
        for (std::size_t i = slice.begin; i < slice.end; ++i)
        {
          const auto& feature = features[i];
          // The check comes before the increment, so the ++ below never overflows int64.
          if (next_feature_id == std::numeric_limits<std::int64_t>::max())
          {
            throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                             "The FEATURE table has no identifier left for new features.");
          }
          const std::int64_t feature_id = ++next_feature_id;
          feature_rows.add(feature_id);
          feature_rows.add(run_id);
          feature_rows.add(feature.precursor_id);
          // The values must follow the order of the column list given to feature_rows.
          for (const double value : {feature.exp_rt, feature.exp_im, feature.norm_rt, feature.delta_rt,
                                     feature.left_width, feature.right_width})
            feature_rows.add(value);
          feature_rows.endRow();

          if (feature.has_ms1)
          {
            ms1_rows.add(feature_id);
            ms1_rows.add(feature.ms1_area_intensity);
            ms1_rows.add(feature.ms1_apex_intensity);
            // s selects this slice's column mapping, so the slice's own score indices land in the
            // transaction's columns.
            ms1.append(ms1_rows, s, layout.ms1, i);
            ms1_rows.endRow();
          }
          ms2_rows.add(feature_id);
          for (const double value : {feature.ms2_area_intensity, feature.ms2_total_area_intensity,
                                     feature.ms2_apex_intensity, feature.ms2_total_mi})
            ms2_rows.add(value);
          ms2.append(ms2_rows, s, layout.ms2, i);
          ms2_rows.endRow();
          for (std::size_t k = 0; k < feature.transitions.size(); ++k)
          {
            const auto& transition = feature.transitions[k];
            transition_rows.add(feature_id);
            transition_rows.add(transition.transition_id);
            for (const double value :
                 {transition.area_intensity, transition.total_area_intensity, transition.apex_intensity})
              transition_rows.add(value);
            // The transition's index in the layout's transition scores is its feature's
            // first_transition plus k, the same numbering the constructor visited.
            transition_scores.append(transition_rows, s, layout.transitions, layout.first_transition[i] + k);
            transition_rows.endRow();
          }
        }
      }
      // finish() is called on all four inserts inside the transaction, before the commit.
      for (SqliteBatchedInsert* rows : {&feature_rows, &ms1_rows, &ms2_rows, &transition_rows}) rows->finish();
    }
    transaction.commit();
  }
} // namespace Zelvor
