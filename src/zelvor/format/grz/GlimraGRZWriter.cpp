#include <zelvor/format/grz/GlimraGRZWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Every score name of the features for one level, as column names, sorted.
    template <typename Get>
    std::vector<std::string> collectColumns(const std::vector<GRZFeatureRecord>& features, Get get)
    {
      std::set<std::string> names;
      for (const auto& feature : features) get(feature, names);
      return {names.begin(), names.end()};
    }

    // INSERT with the fixed columns followed by the score columns; the column names were
    // validated by scoreColumnName and are known to the table.
    std::string insertSql(const char* table, const std::vector<std::string>& fixed, const std::vector<std::string>& vars)
    {
      std::string sql = std::string("INSERT INTO ") + table + " (";
      std::string values;
      std::size_t index = 0;
      for (const auto* list : {&fixed, &vars})
      {
        for (const auto& column : *list)
        {
          if (index > 0)
          {
            sql += ", ";
            values += ", ";
          }
          sql += "\"" + column + "\"";
          values += "?" + std::to_string(++index);
        }
      }
      return sql + ") VALUES (" + values + ")";
    }

    // Binds a record's scores to the score columns (NULL for scores the record lacks).
    class ScoreBinder
    {
    public:
      explicit ScoreBinder(const std::vector<std::string>& columns)
      {
        for (std::size_t i = 0; i < columns.size(); ++i) index_.emplace(columns[i], i);
        values_.resize(columns.size());
        present_.resize(columns.size());
      }

      void bind(SqliteStatement& stmt, int first, const GRZScoreMap& scores)
      {
        std::fill(present_.begin(), present_.end(), false);
        for (const auto& [name, value] : scores)
        {
          const std::size_t i = index_.at(GlimraGRZWriter::scoreColumnName(name));
          values_[i] = value;
          present_[i] = true;
        }
        for (std::size_t i = 0; i < values_.size(); ++i)
        {
          if (present_[i]) stmt.bind(first + static_cast<int>(i), values_[i]);
          else stmt.bindNull(first + static_cast<int>(i));
        }
      }

    private:
      std::unordered_map<std::string, std::size_t> index_;
      std::vector<double> values_;
      std::vector<bool> present_;
    };
  } // namespace

  std::string GlimraGRZWriter::scoreColumnName(const std::string& score_name)
  {
    if (score_name.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Empty feature score name.");
    }
    std::string column = "VAR_";
    for (const char c : score_name)
    {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Feature score name '" + score_name +
                                           "' may hold letters, digits and '_' only.");
      }
      column += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return column;
  }

  void GlimraGRZWriter::createResultTables(SqliteDatabase& db)
  {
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
    SqliteFileCopy::copyDatabase(library_path, grz_path, [](SqliteDatabase& db) { createResultTables(db); });
  }

  GlimraGRZWriter::GlimraGRZWriter(const std::string& grz_path)
    : db_(std::make_unique<SqliteDatabase>(grz_path, SqliteDatabase::Mode::READ_WRITE))
  {
    createResultTables(*db_);
  }

  GlimraGRZWriter::~GlimraGRZWriter() = default;

  std::int64_t GlimraGRZWriter::addRun(const std::string& filename)
  {
    auto stmt = db_->prepare("INSERT INTO RUN (FILENAME) VALUES (?1)");
    stmt.bind(1, filename).run();
    return db_->lastInsertRowId();
  }

  void GlimraGRZWriter::addRun(std::int64_t run_id, const std::string& filename)
  {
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
    db_->execute("BEGIN IMMEDIATE");
    try
    {
      static const char* const per_feature[] = {
        "DELETE FROM FEATURE_MS1 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
        "DELETE FROM FEATURE_MS2 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
        "DELETE FROM FEATURE_TRANSITION WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)"};
      for (const char* sql : per_feature) db_->prepare(sql).bind(1, run_id).run();
      static const char* const score_tables[] = {
        "SCORE_MS1", "SCORE_MS2", "SCORE_TRANSITION"};
      static const char* const score_deletes[] = {
        "DELETE FROM SCORE_MS1 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
        "DELETE FROM SCORE_MS2 WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)",
        "DELETE FROM SCORE_TRANSITION WHERE FEATURE_ID IN (SELECT ID FROM FEATURE WHERE RUN_ID = ?1)"};
      for (int i = 0; i < 3; ++i)
      {
        if (db_->tableExists(score_tables[i])) db_->prepare(score_deletes[i]).bind(1, run_id).run();
      }
      db_->prepare("DELETE FROM FEATURE WHERE RUN_ID = ?1").bind(1, run_id).run();
      db_->execute("COMMIT");
    }
    catch (...)
    {
      db_->execute("ROLLBACK");
      throw;
    }
  }

  void GlimraGRZWriter::ensureScoreColumns_(const char* table, const std::vector<std::string>& columns)
  {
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
    const auto ms1_columns = collectColumns(features, [](const GRZFeatureRecord& f, std::set<std::string>& names) {
      if (f.has_ms1)
        for (const auto& entry : f.ms1_scores) names.insert(scoreColumnName(entry.first));
    });
    const auto ms2_columns = collectColumns(features, [](const GRZFeatureRecord& f, std::set<std::string>& names) {
      for (const auto& entry : f.ms2_scores) names.insert(scoreColumnName(entry.first));
    });
    const auto transition_columns =
      collectColumns(features, [](const GRZFeatureRecord& f, std::set<std::string>& names) {
        for (const auto& transition : f.transitions)
          for (const auto& entry : transition.scores) names.insert(scoreColumnName(entry.first));
      });

    db_->execute("BEGIN IMMEDIATE");
    try
    {
      ensureScoreColumns_("FEATURE_MS1", ms1_columns);
      ensureScoreColumns_("FEATURE_MS2", ms2_columns);
      ensureScoreColumns_("FEATURE_TRANSITION", transition_columns);

      auto feature_stmt = db_->prepare("INSERT INTO FEATURE (RUN_ID, PRECURSOR_ID, EXP_RT, EXP_IM, NORM_RT, DELTA_RT, "
                                       "LEFT_WIDTH, RIGHT_WIDTH) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      const std::string ms1_sql = insertSql("FEATURE_MS1", {"FEATURE_ID", "AREA_INTENSITY", "APEX_INTENSITY"}, ms1_columns);
      const std::string ms2_sql = insertSql(
        "FEATURE_MS2", {"FEATURE_ID", "AREA_INTENSITY", "TOTAL_AREA_INTENSITY", "APEX_INTENSITY", "TOTAL_MI"}, ms2_columns);
      const std::string transition_sql =
        insertSql("FEATURE_TRANSITION",
                  {"FEATURE_ID", "TRANSITION_ID", "AREA_INTENSITY", "TOTAL_AREA_INTENSITY", "APEX_INTENSITY"},
                  transition_columns);
      ScoreBinder ms1_binder(ms1_columns);
      ScoreBinder ms2_binder(ms2_columns);
      ScoreBinder transition_binder(transition_columns);
      auto ms1_stmt = db_->prepare(ms1_sql.c_str());
      auto ms2_stmt = db_->prepare(ms2_sql.c_str());
      auto transition_stmt = db_->prepare(transition_sql.c_str());

      for (const auto& feature : features)
      {
        feature_stmt.reset(true);
        feature_stmt.bind(1, run_id)
          .bind(2, feature.precursor_id)
          .bind(3, feature.exp_rt)
          .bind(4, feature.exp_im)
          .bind(5, feature.norm_rt)
          .bind(6, feature.delta_rt)
          .bind(7, feature.left_width)
          .bind(8, feature.right_width)
          .run();
        const std::int64_t feature_id = db_->lastInsertRowId();

        if (feature.has_ms1)
        {
          ms1_stmt.reset(true);
          ms1_stmt.bind(1, feature_id).bind(2, feature.ms1_area_intensity).bind(3, feature.ms1_apex_intensity);
          ms1_binder.bind(ms1_stmt, 4, feature.ms1_scores);
          ms1_stmt.run();
        }
        ms2_stmt.reset(true);
        ms2_stmt.bind(1, feature_id)
          .bind(2, feature.ms2_area_intensity)
          .bind(3, feature.ms2_total_area_intensity)
          .bind(4, feature.ms2_apex_intensity)
          .bind(5, feature.ms2_total_mi);
        ms2_binder.bind(ms2_stmt, 6, feature.ms2_scores);
        ms2_stmt.run();
        for (const auto& transition : feature.transitions)
        {
          transition_stmt.reset(true);
          transition_stmt.bind(1, feature_id)
            .bind(2, transition.transition_id)
            .bind(3, transition.area_intensity)
            .bind(4, transition.total_area_intensity)
            .bind(5, transition.apex_intensity);
          transition_binder.bind(transition_stmt, 6, transition.scores);
          transition_stmt.run();
        }
      }
      db_->execute("COMMIT");
    }
    catch (...)
    {
      db_->execute("ROLLBACK");
      throw;
    }
  }
} // namespace Zelvor
