#include <zelvor/format/grz/GlimraGRZWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <shared_mutex>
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
      std::set<std::string> columns;
      for (const auto& name : names) columns.insert(GlimraGRZWriter::scoreColumnName(name));
      return {columns.begin(), columns.end()};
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

    // A record's scores in the order of the score columns (NaN with `present` 0 where the record
    // has none); resolved by name once per record, on any thread.
    struct ScoreRow
    {
      std::vector<double> values;
      std::vector<char> present;
    };

    class ScoreLayout
    {
    public:
      // `columns`: the statement's score columns, in order.
      explicit ScoreLayout(const std::vector<std::string>& columns)
      {
        for (std::size_t i = 0; i < columns.size(); ++i) column_index_.emplace(columns[i], i);
        size_ = columns.size();
      }

      ScoreRow row(const GRZScoreMap& scores) const
      {
        ScoreRow r{std::vector<double>(size_, 0.0), std::vector<char>(size_, 0)};
        for (const auto& [name, value] : scores)
        {
          const std::size_t i = indexOf_(name);
          r.values[i] = value;
          r.present[i] = 1;
        }
        return r;
      }

      static void bind(SqliteStatement& stmt, int first, const ScoreRow& row)
      {
        for (std::size_t i = 0; i < row.values.size(); ++i)
        {
          if (row.present[i]) stmt.bind(first + static_cast<int>(i), row.values[i]);
          else stmt.bindNull(first + static_cast<int>(i));
        }
      }

    private:
      std::size_t indexOf_(const std::string& name) const
      {
        // Score names repeat on every record: remember each name's column once.
        {
          std::shared_lock lock(names_mutex_);
          auto it = name_index_.find(name);
          if (it != name_index_.end()) return it->second;
        }
        const std::size_t i = column_index_.at(GlimraGRZWriter::scoreColumnName(name));
        std::unique_lock lock(names_mutex_);
        name_index_.emplace(name, i);
        return i;
      }

      std::unordered_map<std::string, std::size_t> column_index_;
      mutable std::unordered_map<std::string, std::size_t> name_index_;
      mutable std::shared_mutex names_mutex_;
      std::size_t size_ = 0;
    };

    // The score rows of every record at the three levels, built in parallel.
    struct PreparedScores
    {
      std::vector<ScoreRow> ms1, ms2;
      std::vector<std::vector<ScoreRow>> transitions;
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
        for (const auto& entry : f.ms1_scores) names.insert(entry.first);
    });
    const auto ms2_columns = collectColumns(features, [](const GRZFeatureRecord& f, std::set<std::string>& names) {
      for (const auto& entry : f.ms2_scores) names.insert(entry.first);
    });
    const auto transition_columns =
      collectColumns(features, [](const GRZFeatureRecord& f, std::set<std::string>& names) {
        for (const auto& transition : f.transitions)
          for (const auto& entry : transition.scores) names.insert(entry.first);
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
      const ScoreLayout ms1_layout(ms1_columns), ms2_layout(ms2_columns), transition_layout(transition_columns);
      PreparedScores prepared;
      prepared.ms1.resize(features.size());
      prepared.ms2.resize(features.size());
      prepared.transitions.resize(features.size());
      parallelFor(
        features.size(),
        [&](std::size_t i) {
          const auto& feature = features[i];
          if (feature.has_ms1) prepared.ms1[i] = ms1_layout.row(feature.ms1_scores);
          prepared.ms2[i] = ms2_layout.row(feature.ms2_scores);
          for (const auto& transition : feature.transitions)
            prepared.transitions[i].push_back(transition_layout.row(transition.scores));
        },
        {0, 256});
      auto ms1_stmt = db_->prepare(ms1_sql.c_str());
      auto ms2_stmt = db_->prepare(ms2_sql.c_str());
      auto transition_stmt = db_->prepare(transition_sql.c_str());

      for (std::size_t i = 0; i < features.size(); ++i)
      {
        const auto& feature = features[i];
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
          ScoreLayout::bind(ms1_stmt, 4, prepared.ms1[i]);
          ms1_stmt.run();
        }
        ms2_stmt.reset(true);
        ms2_stmt.bind(1, feature_id)
          .bind(2, feature.ms2_area_intensity)
          .bind(3, feature.ms2_total_area_intensity)
          .bind(4, feature.ms2_apex_intensity)
          .bind(5, feature.ms2_total_mi);
        ScoreLayout::bind(ms2_stmt, 6, prepared.ms2[i]);
        ms2_stmt.run();
        for (std::size_t k = 0; k < feature.transitions.size(); ++k)
        {
          const auto& transition = feature.transitions[k];
          transition_stmt.reset(true);
          transition_stmt.bind(1, feature_id)
            .bind(2, transition.transition_id)
            .bind(3, transition.area_intensity)
            .bind(4, transition.total_area_intensity)
            .bind(5, transition.apex_intensity);
          ScoreLayout::bind(transition_stmt, 6, prepared.transitions[i][k]);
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
