#include <zelvor/format/grz/GlimraGRZWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    bool sameNames(const std::vector<std::string>& names, const GRZScoreMap& scores)
    {
      if (names.size() != scores.size()) return false;
      auto name = names.begin();
      for (const auto& entry : scores)
        if (entry.first != *name++) return false;
      return true;
    }

    // Features of a write are read in blocks of this many, one block per worker at a time.
    constexpr std::size_t FEATURES_PER_BLOCK = 512;

    // The scores of one level of a write laid out by column: the columns of every score name
    // the rows carry, sorted, and each row's values in them (NaN where a row lacks the score;
    // SQLite binds NaN as NULL). The score maps are read on all cores, so that the inserts
    // that follow only bind numbers. Rows carry the same names in the same order nearly
    // always: a row with the names of the one before costs a comparison, no lookup.
    class ScoreBlock
    {
    public:
      // `for_each_map(feature, visit)` calls visit(row, const GRZScoreMap&) for every score map
      // of the level in feature `feature`; rows number the level's rows of the write.
      template <typename ForEachMap>
      ScoreBlock(std::size_t features, std::size_t rows, unsigned threads, ForEachMap for_each_map)
      {
        const std::size_t blocks = (features + FEATURES_PER_BLOCK - 1) / FEATURES_PER_BLOCK;
        auto forBlock = [&](std::size_t b, auto visit) {
          const std::size_t end = std::min(features, (b + 1) * FEATURES_PER_BLOCK);
          for (std::size_t f = b * FEATURES_PER_BLOCK; f < end; ++f) for_each_map(f, visit);
        };
        // Plain threads: the OpenMP team of a thread that writes beside a busy one would spin.
        const ParallelForOptions options{.threads = threads, .workers = ParallelWorkers::PlainThreads};

        std::vector<std::set<std::string>> names_of_block(blocks);
        parallelFor(
          blocks,
          [&](std::size_t b) {
            std::vector<std::string> last;
            forBlock(b, [&](std::size_t, const GRZScoreMap& scores) {
              if (sameNames(last, scores)) return;
              last.clear();
              for (const auto& entry : scores)
              {
                names_of_block[b].insert(entry.first);
                last.push_back(entry.first);
              }
            });
          },
          options);
        std::set<std::string> names;
        for (auto& block : names_of_block) names.merge(block);
        std::set<std::string> columns;
        for (const auto& name : names) columns.insert(GlimraGRZWriter::scoreColumnName(name));
        columns_.assign(columns.begin(), columns.end());
        std::unordered_map<std::string, int> column_index;
        for (std::size_t i = 0; i < columns_.size(); ++i) column_index.emplace(columns_[i], static_cast<int>(i));
        std::unordered_map<std::string, int> column_of;
        for (const auto& name : names) column_of.emplace(name, column_index.at(GlimraGRZWriter::scoreColumnName(name)));

        values_.assign(rows * columns_.size(), std::numeric_limits<double>::quiet_NaN());
        parallelFor(
          blocks,
          [&](std::size_t b) {
            std::vector<std::string> cached_names;
            std::vector<int> cached_columns;
            forBlock(b, [&](std::size_t row, const GRZScoreMap& scores) {
              if (!sameNames(cached_names, scores))
              {
                cached_names.clear();
                cached_columns.clear();
                for (const auto& entry : scores)
                {
                  cached_names.push_back(entry.first);
                  cached_columns.push_back(column_of.at(entry.first));
                }
              }
              // Two names of one column: the later one counts.
              double* values = values_.data() + row * columns_.size();
              auto column = cached_columns.begin();
              for (const auto& entry : scores) values[*column++] = entry.second;
            });
          },
          options);
      }

      const std::vector<std::string>& columns() const { return columns_; }

      // Binds the row's values to their columns, the first at parameter `first`.
      void bind(SqliteStatement& stmt, int first, std::size_t row) const
      {
        const double* values = values_.data() + row * columns_.size();
        for (std::size_t c = 0; c < columns_.size(); ++c) stmt.bind(first + static_cast<int>(c), values[c]);
      }

    private:
      std::vector<std::string> columns_;
      std::vector<double> values_;
    };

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
    const unsigned threads = SysInfo::getThreadLimit();
    // The first transition row of every feature (and, last, the count of all).
    std::vector<std::size_t> first_transition(features.size() + 1, 0);
    for (std::size_t i = 0; i < features.size(); ++i)
      first_transition[i + 1] = first_transition[i] + features[i].transitions.size();

    const ScoreBlock ms1(features.size(), features.size(), threads, [&](std::size_t f, const auto& visit) {
      if (features[f].has_ms1) visit(f, features[f].ms1_scores);
    });
    const ScoreBlock ms2(features.size(), features.size(), threads,
                         [&](std::size_t f, const auto& visit) { visit(f, features[f].ms2_scores); });
    const ScoreBlock transition_scores(features.size(), first_transition.back(), threads, [&](std::size_t f, const auto& visit) {
      for (std::size_t k = 0; k < features[f].transitions.size(); ++k)
        visit(first_transition[f] + k, features[f].transitions[k].scores);
    });
    const auto& ms1_columns = ms1.columns();
    const auto& ms2_columns = ms2.columns();
    const auto& transition_columns = transition_scores.columns();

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
      auto ms1_stmt = db_->prepare(ms1_sql.c_str());
      auto ms2_stmt = db_->prepare(ms2_sql.c_str());
      auto transition_stmt = db_->prepare(transition_sql.c_str());

      // Every parameter is bound for every row: the statements are reset without clearing.
      for (std::size_t i = 0; i < features.size(); ++i)
      {
        const auto& feature = features[i];
        feature_stmt.reset();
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
          ms1_stmt.reset();
          ms1_stmt.bind(1, feature_id).bind(2, feature.ms1_area_intensity).bind(3, feature.ms1_apex_intensity);
          ms1.bind(ms1_stmt, 4, i);
          ms1_stmt.run();
        }
        ms2_stmt.reset();
        ms2_stmt.bind(1, feature_id)
          .bind(2, feature.ms2_area_intensity)
          .bind(3, feature.ms2_total_area_intensity)
          .bind(4, feature.ms2_apex_intensity)
          .bind(5, feature.ms2_total_mi);
        ms2.bind(ms2_stmt, 6, i);
        ms2_stmt.run();
        for (std::size_t k = 0; k < feature.transitions.size(); ++k)
        {
          const auto& transition = feature.transitions[k];
          transition_stmt.reset();
          transition_stmt.bind(1, feature_id)
            .bind(2, transition.transition_id)
            .bind(3, transition.area_intensity)
            .bind(4, transition.total_area_intensity)
            .bind(5, transition.apex_intensity);
          transition_scores.bind(transition_stmt, 6, first_transition[i] + k);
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
