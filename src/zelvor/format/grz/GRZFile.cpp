/*
 * Reads and writes GRZ result files, which are SQLite databases holding RUN, FEATURE and PRECURSOR
 * tables, through the main connection db_. It reads feature scores for rescoring and writes the
 * resulting score tables. It supplies the inputs of peptide, protein, gene and IPF inference and
 * stores their results, builds filtered result-table export rows, and reads Parquet-ready feature
 * and transition tables. Large reads are split into stretches of rowids or feature ids and run on
 * read-only connections opened from path_, alongside work on db_. Inference and export refuse a
 * file without SCORE_MS2, and told_warnings_ ensures each export warning is logged once per file.
 */
#include <zelvor/format/grz/GRZFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/File.h>
#include <zelvor/base/IntegerKeyPositions.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/base/TaskGroup.h>
#include <zelvor/format/grz/ExportRunCoverage.h>
#include <zelvor/format/sqlite/SqliteBatchedInsert.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteTransaction.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  namespace
  {
    // Stands for SQL NULL in every numeric value read here.
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    double columnDouble(const SqliteStatement& stmt, int column) { return stmt.isNull(column) ? NaN : stmt.getDouble(column); }

    // Pairs of a two-column integer query, sorted by the first value (table order kept within
    // one first value; rows with NULL skipped): the values of a key are one contiguous range.
    class KeyedValues
    {
    public:
      KeyedValues() = default;
      // NULL in either column drops the pair; the stable sort groups pairs by key and keeps table
      // order within a key.
      KeyedValues(SqliteDatabase& db, const char* sql)
      {
        auto stmt = db.prepare(sql);
        while (stmt.step())
          if (!stmt.isNull(0) && !stmt.isNull(1)) pairs_.emplace_back(stmt.getInt64(0), stmt.getInt64(1));
        std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      }

      // Calls visit(value) for each value of `key`, in table order.
      template <typename Visit> void forEach(std::int64_t key, Visit visit) const
      {
        // Binary search for the first pair of `key`; a key that is absent visits nothing.
        auto it = std::lower_bound(pairs_.begin(), pairs_.end(), key,
                                   [](const auto& pair, std::int64_t k) { return pair.first < k; });
        for (; it != pairs_.end() && it->first == key; ++it) visit(it->second);
      }

    private:
      std::vector<std::pair<std::int64_t, std::int64_t>> pairs_;
    };

    // The rank-1 peak groups of a level: each with the run, the identifier at the level (peptide,
    // protein, gene), its decoy flag and the peak group's score, ordered by run, identifier and
    // peak group (then peptide). The scores, features and mappings are read whole and joined in
    // memory (hash tables, sorted pairs): SQLite would search every mapping per row and sort in a
    // temporary tree.
    std::vector<LevelContextInputRow> levelContextRows(SqliteDatabase& db, InferenceLevel level,
                                                       InferenceContext context)
    {
      // The peptide level has no mapping: each peptide of a precursor is itself the level's
      // identifier.
      const char* mapping = nullptr;
      const char* entries = nullptr;
      switch (level)
      {
        case InferenceLevel::Peptide: entries = "SELECT ID, DECOY FROM PEPTIDE"; break;
        case InferenceLevel::Protein:
          mapping = "SELECT PEPTIDE_ID, PROTEIN_ID FROM PEPTIDE_PROTEIN_MAPPING";
          entries = "SELECT ID, DECOY FROM PROTEIN";
          break;
        case InferenceLevel::Gene:
          mapping = "SELECT PEPTIDE_ID, GENE_ID FROM PEPTIDE_GENE_MAPPING";
          entries = "SELECT ID, DECOY FROM GENE";
          break;
      }
      // Reached for a level value that none of the cases names.
      if (entries == nullptr)
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown inference level.",
                                      std::to_string(static_cast<int>(level)));
      }
      std::unordered_map<std::int64_t, bool> decoy_of;
      {
        auto stmt = db.prepare(entries);
        while (stmt.step())
          if (!stmt.isNull(0)) decoy_of[stmt.getInt64(0)] = !stmt.isNull(1) && stmt.getInt(1) != 0;
      }
      std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> feature_of; // run, precursor
      {
        auto stmt = db.prepare("SELECT ID, RUN_ID, PRECURSOR_ID FROM FEATURE");
        while (stmt.step())
          if (!stmt.isNull(0) && !stmt.isNull(2)) feature_of[stmt.getInt64(0)] = {stmt.getInt64(1), stmt.getInt64(2)};
      }
      const KeyedValues peptides_of(db, "SELECT PRECURSOR_ID, PEPTIDE_ID FROM PRECURSOR_PEPTIDE_MAPPING");
      const KeyedValues ids_of = mapping ? KeyedValues(db, mapping) : KeyedValues();

      struct Keyed
      {
        std::int64_t run, id, feature, peptide;
        LevelContextInputRow row;
      };
      std::vector<Keyed> keyed;
      // Drops candidates whose identifier is not in the level's table; the run is kept only
      // outside the global context, and the peptide only above the peptide level.
      const auto add = [&](std::int64_t run, std::int64_t id, std::int64_t feature, std::int64_t peptide,
                           double score) {
        const auto entry = decoy_of.find(id);
        if (entry == decoy_of.end()) return;
        LevelContextInputRow row;
        if (context != InferenceContext::Global) row.run_id = run;
        row.id = id;
        row.decoy = entry->second;
        row.score = score;
        if (level != InferenceLevel::Peptide) row.peptide_id = peptide;
        // The sort keys are kept beside the row, since the row leaves run and peptide unset at
        // some levels.
        keyed.push_back({run, id, feature, peptide, row});
      };
      auto scores = db.prepare("SELECT FEATURE_ID, SCORE FROM SCORE_MS2 WHERE RANK = 1");
      while (scores.step())
      {
        if (scores.isNull(0)) continue;
        const std::int64_t feature = scores.getInt64(0);
        const auto f = feature_of.find(feature);
        if (f == feature_of.end()) continue;
        // A NULL score becomes minus infinity, the lowest value a score can take.
        const double score = scores.isNull(1) ? -std::numeric_limits<double>::infinity() : scores.getDouble(1);
        const std::int64_t run = f->second.first;
        // One peak group can give several rows: one per peptide of its precursor and, above the
        // peptide level, one per identifier mapped to that peptide. A precursor with one peptide
        // mapped to two proteins gives two protein rows.
        peptides_of.forEach(f->second.second, [&](std::int64_t peptide) {
          if (!mapping) add(run, peptide, feature, peptide, score);
          else ids_of.forEach(peptide, [&](std::int64_t id) { add(run, id, feature, peptide, score); });
        });
      }
      // Sorting by run first keeps each run's rows together even where run_id is unset; feature
      // and peptide break ties.
      std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.run, a.id, a.feature, a.peptide) < std::tie(b.run, b.id, b.feature, b.peptide);
      });
      std::vector<LevelContextInputRow> rows;
      rows.reserve(keyed.size());
      for (auto& k : keyed) rows.push_back(std::move(k.row));
      return rows;
    }

    bool isScoreColumn(const std::string& name) { return name.rfind("VAR_", 0) == 0; }

    // The peak groups whose quality lies below `minimum` (none without a quality column).
    std::unordered_set<std::int64_t> lowQualityPeakGroups(SqliteDatabase& db, double minimum)
    {
      std::unordered_set<std::int64_t> low;
      // A minimum of minus infinity or NaN turns the filter off, as does an absent table or
      // column.
      if (!(minimum > -std::numeric_limits<double>::infinity()) || !db.tableExists("FEATURE_MS2")) return low;
      const auto names = db.columnNames("FEATURE_MS2");
      if (std::find(names.begin(), names.end(), "VAR_PEAK_QUALITY") == names.end()) return low;
      // NULL qualities fail the comparison and are never counted as low.
      auto stmt = db.prepare("SELECT FEATURE_ID FROM FEATURE_MS2 WHERE VAR_PEAK_QUALITY < ?");
      stmt.bind(1, minimum);
      while (stmt.step()) low.insert(stmt.getInt64(0));
      return low;
    }

    // Score columns of a table read with SELECT *: their positions and names.
    struct VarColumns
    {
      std::vector<int> positions;
      std::vector<std::string> names;
    };

    // Stretches of rowids the peak-group score table's features and score tables are read in when
    // more than one thread is allowed.
    constexpr std::size_t READ_STRETCHES = 3;

    // Positions are those of SELECT * on the table, which readScorePart reads at.
    VarColumns varColumns(SqliteDatabase& db, const char* table)
    {
      VarColumns result;
      const auto names = db.columnNames(table);
      for (std::size_t i = 0; i < names.size(); ++i)
      {
        if (!isScoreColumn(names[i])) continue;
        result.positions.push_back(static_cast<int>(i));
        result.names.push_back(names[i]);
      }
      return result;
    }

    // The score columns of one feature table (none when it is absent) and their values by row.
    struct ScorePart
    {
      std::vector<std::string> names;
      std::vector<std::int64_t> feature_id;
      std::vector<double> values; // row-major, names.size() per row
    };

    // A stretch [first, last] of a table's rows by an integer key column, or the whole table.
    struct KeyRange
    {
      std::int64_t first = 0, last = -1;
      bool whole = true;
    };

    // Up to `parts` consecutive stretches of a table's rows by an integer key (rowid, or an ID), in
    // key order, that together hold every row whose key is an integer; the whole table as one for
    // fewer than two parts, one empty stretch for a table without such keys. Keys may span every
    // 64-bit value (ids drawn at random): the widths are worked out without signed overflow.
    std::vector<KeyRange> keyRanges(SqliteDatabase& db, const char* table, const char* key, std::size_t parts)
    {
      // Fewer than two parts: a single stretch with `whole` set, so no condition is added.
      if (parts < 2) return {KeyRange{}};
      auto stmt = db.prepare((std::string("SELECT MIN(") + key + "), MAX(" + key + ") FROM " + table).c_str());
      // An empty table (MIN is NULL) gives one stretch from 0 to -1, which BETWEEN never matches.
      if (!stmt.step() || stmt.isNull(0)) return {KeyRange{0, -1, false}};
      const std::int64_t low = stmt.getInt64(0), high = stmt.getInt64(1);
      const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low); // keys above low
      // Example: keys 1 to 10 in 3 parts give span 9 and width 4, hence [1,4], [5,8] and [9,10].
      // The added 1 keeps the number of stretches at or below `parts`.
      const std::uint64_t width = span / parts + 1;
      std::vector<KeyRange> ranges;
      for (std::uint64_t offset = 0;; offset += width)
      {
        const auto first = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset);
        // Tested before offset grows, so offset never passes span and the last stretch ends at
        // high.
        if (span - offset < width)
        {
          ranges.push_back({first, high, false});
          return ranges;
        }
        ranges.push_back({first, static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + width - 1), false});
      }
    }

    // The SQL that keeps the rows of `range` by `key` (bound to ?1 and ?2): none for the whole table.
    std::string rangeCondition(const KeyRange& range, const char* key)
    {
      // ?1 and ?2 take the stretch's ends, bound by bindRange.
      return range.whole ? "" : std::string(" WHERE ") + key + " BETWEEN ?1 AND ?2";
    }

    void bindRange(SqliteStatement& stmt, const KeyRange& range)
    {
      // Nothing is bound for the whole table, whose query has no placeholders.
      if (!range.whole) stmt.bind(1, range.first).bind(2, range.last);
    }

    // Whether the table has rowids (was not made WITHOUT ROWID).
    bool hasRowids(SqliteDatabase& db, const char* table)
    {
      // sqlite_master holds each table's CREATE text; a table without one counts as having no
      // rowids.
      auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
      stmt.bind(1, table);
      if (!stmt.step() || stmt.isNull(0)) return false;
      std::string sql;
      // Spaces are dropped and letters upper-cased, so any spacing or case of WITHOUT ROWID is
      // found.
      for (const char c : stmt.getText(0))
        if (!std::isspace(static_cast<unsigned char>(c))) sql += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return sql.find("WITHOUTROWID") == std::string::npos;
    }

    // The rows of a feature table in `range` of its rowids, in rowid order (the order of a
    // whole-table scan); none when the table is absent.
    ScorePart readScorePart(SqliteDatabase& db, const char* table, const KeyRange& range)
    {
      ScorePart part;
      // An absent table gives no names and no rows, so it adds no columns to the result.
      if (!db.tableExists(table)) return part;
      const VarColumns vars = varColumns(db, table);
      part.names = vars.names;
      const auto names = db.columnNames(table);
      // FEATURE_ID is located by name among the SELECT * columns.
      const int feature_col = static_cast<int>(std::find(names.begin(), names.end(), "FEATURE_ID") - names.begin());
      auto stmt = db.prepare((std::string("SELECT * FROM ") + table + rangeCondition(range, "rowid")).c_str());
      bindRange(stmt, range);
      while (stmt.step())
      {
        part.feature_id.push_back(stmt.getInt64(feature_col));
        // One value per score column, row by row, so row i's values start at i times the number of
        // names.
        for (int position : vars.positions) part.values.push_back(columnDouble(stmt, position));
      }
      return part;
    }

    // A feature's run, precursor, class and RTs, as the peak-group score table takes them.
    struct FeatureBase
    {
      std::int64_t id = 0, run = 0, precursor = 0;
      bool decoy = false;
      double apex_rt = 0.0, expected_rt = 0.0;
    };

    // The features with IDs in `range`, by ID.
    std::vector<FeatureBase> readFeatureBase(SqliteDatabase& db, const KeyRange& range)
    {
      std::vector<FeatureBase> rows;
      // The join drops features whose precursor is missing; ordering by ID keeps each stretch
      // sorted, and the stretches follow one another in ID order.
      auto stmt = db.prepare((std::string("SELECT f.ID, f.RUN_ID, f.PRECURSOR_ID, p.DECOY, f.EXP_RT, f.DELTA_RT FROM "
                                          "FEATURE f JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID") +
                              rangeCondition(range, "f.ID") + " ORDER BY f.ID")
                               .c_str());
      bindRange(stmt, range);
      while (stmt.step())
      {
        const double apex = columnDouble(stmt, 4);
        // The expected RT is EXP_RT minus DELTA_RT, so 120.0 and 2.5 give 117.5; a NULL DELTA_RT
        // gives NaN.
        rows.push_back({stmt.getInt64(0), stmt.getInt64(1), stmt.getInt64(2), !stmt.isNull(3) && stmt.getInt(3) != 0,
                        apex, stmt.isNull(5) ? NaN : apex - stmt.getDouble(5)});
      }
      return rows;
    }

    // The set arrives sorted and without repeats; values are joined with ";", and an empty set
    // gives an empty text.
    std::string joinSorted(std::set<std::string> values)
    {
      std::string text;
      for (const auto& value : values)
      {
        if (!text.empty()) text += ";";
        text += value;
      }
      return text;
    }

    // The rows' (run, precursor) pairs numbered 0, 1, ... in order of appearance, as their groups.
    // Returns the number of groups.
    std::size_t numberGroups(GRZScoreTable& table)
    {
      // Rows are grouped by (run, precursor): rows (1,5), (1,6), (1,5) get groups 0, 1, 0, and the
      // function returns 2.
      const std::size_t rows = table.feature_id.size();
      table.group.resize(rows);
      PositionsByHash first_row;
      first_row.reserve(rows);
      std::size_t groups = 0;
      for (std::size_t r = 0; r < rows; ++r)
      {
        const std::int64_t run = table.run_id[r];
        const std::int64_t precursor = table.precursor_id[r];
        // Mixes both integers into one hash; equal pairs always give equal hashes.
        const std::size_t hash = mixedIntegerHash(static_cast<std::uint64_t>(run) * 0x9E3779B97F4A7C15ULL ^
                                                  mixedIntegerHash(static_cast<std::uint64_t>(precursor)));
        // findOrAdd gives the earlier row with the same pair, checked by the predicate against
        // hash collisions, or NONE when row r starts a new group.
        const std::size_t first = first_row.findOrAdd(hash, r, [&](std::size_t p) {
          return table.run_id[p] == run && table.precursor_id[p] == precursor;
        });
        table.group[r] = first == PositionsByHash::NONE ? static_cast<std::int64_t>(groups++) : table.group[first];
      }
      return groups;
    }

    // The row of each feature ID; a repeated ID names its last row.
    class RowsOfFeatures
    {
    public:
      static constexpr std::size_t NONE = IntegerKeyPositions::NONE;

      // last_ is indexed by the first row of each ID and overwritten by each repeat, so find
      // returns the last row.
      explicit RowsOfFeatures(const std::vector<std::int64_t>& feature_id) : positions_(feature_id), last_(feature_id.size())
      {
        for (std::size_t r = 0; r < feature_id.size(); ++r)
        {
          const std::size_t first = positions_.findOrAdd(r);
          last_[first == NONE ? r : first] = r;
        }
      }

      std::size_t find(std::int64_t id) const
      {
        const std::size_t first = positions_.find(id);
        return first == NONE ? NONE : last_[first];
      }

    private:
      IntegerKeyPositions positions_;
      std::vector<std::size_t> last_; // by the first row of an ID
    };
  } // namespace

  // The text is stored in the CONTEXT column; export reads only the 'global' rows.
  std::string inferenceContextText(InferenceContext context)
  {
    switch (context)
    {
      case InferenceContext::Global: return "global";
      case InferenceContext::ExperimentWide: return "experiment-wide";
      case InferenceContext::RunSpecific: return "run-specific";
    }
    return "";
  }

  double ResultTableExportRow::quantity() const
  {
    // Example: a transition intensity of 5000 from 3 transitions is used; with NaN or no
    // transitions the MS2 area is used instead.
    if (std::isfinite(transition_intensity) && transitions_used > 0) return transition_intensity;
    return ms2_area_intensity;
  }

  GRZFile::GRZFile(const std::string& path, bool writable, Commits commits)
    : path_(path),
      db_(std::make_unique<SqliteDatabase>(path, writable ? SqliteDatabase::Mode::READ_WRITE
                                                          : SqliteDatabase::Mode::READ_ONLY))
  {
    // Synchronous writes are turned off only for writable files opened UNSYNCED.
    if (writable && commits == Commits::UNSYNCED) db_->execute("PRAGMA synchronous = OFF");
    checkReadable(*db_);
  }

  void GRZFile::checkReadable(SqliteDatabase& db)
  {
    // A damaged or foreign SQLite file is refused by the database layer (ParseError naming it).
    if (!db.tableExists("RUN") || !db.tableExists("FEATURE") || !db.tableExists("PRECURSOR"))
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, db.path(),
                                  "not a GRZ result file (RUN, FEATURE or PRECURSOR table missing)");
    }
    // MIN(COMPLETE = 1) is 1 only when every row is complete; an empty WRITE_STATE gives NULL,
    // which COALESCE turns into 0, so such a file is refused too.
    if (db.tableExists("WRITE_STATE") &&
        db.prepare("SELECT COALESCE(MIN(COMPLETE = 1), 0) FROM WRITE_STATE").singleInt64() != 1)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, db.path(),
                                  "incomplete: the run that wrote it did not finish");
    }
  }

  GRZFile::~GRZFile() = default;

  bool GRZFile::hasTable(const std::string& table) { return db_->tableExists(table); }

  std::map<std::int64_t, std::string> GRZFile::readRunBasenames()
  {
    std::map<std::int64_t, std::string> result;
    auto stmt = db_->prepare("SELECT ID, FILENAME FROM RUN ORDER BY ID");
    while (stmt.step()) result[stmt.getInt64(0)] = File::basename(stmt.isNull(1) ? std::string() : stmt.getText(1));
    return result;
  }

  GRZScoreTable GRZFile::readScoreTable(ScoreLevel level)
  {
    GRZScoreTable table;
    // Transition level: one row per feature and transition, each its own group, ordered by feature
    // and then transition.
    if (level == ScoreLevel::TRANSITION)
    {
      if (!db_->tableExists("FEATURE_TRANSITION")) return table;
      const VarColumns vars = varColumns(*db_, "FEATURE_TRANSITION");
      // ft.* fills the first `extra` columns, so PRECURSOR_ID and DECOY sit at `extra` and `extra`
      // + 1.
      const int extra = static_cast<int>(db_->columnNames("FEATURE_TRANSITION").size());
      table.columns = vars.names;
      auto stmt = db_->prepare("SELECT ft.*, f.PRECURSOR_ID, t.DECOY FROM FEATURE_TRANSITION ft "
                               "JOIN FEATURE f ON f.ID = ft.FEATURE_ID JOIN TRANSITION t ON t.ID = ft.TRANSITION_ID "
                               "ORDER BY ft.FEATURE_ID, ft.TRANSITION_ID");
      const auto names = db_->columnNames("FEATURE_TRANSITION");
      const int feature_col = static_cast<int>(std::find(names.begin(), names.end(), "FEATURE_ID") - names.begin());
      const int transition_col = static_cast<int>(std::find(names.begin(), names.end(), "TRANSITION_ID") - names.begin());
      std::int64_t row = 0;
      while (stmt.step())
      {
        table.feature_id.push_back(stmt.getInt64(feature_col));
        table.transition_id.push_back(stmt.getInt64(transition_col));
        table.precursor_id.push_back(stmt.getInt64(extra));
        table.decoy.push_back(!stmt.isNull(extra + 1) && stmt.getInt(extra + 1) != 0);
        table.group.push_back(row++);
        for (int position : vars.positions) table.values.push_back(columnDouble(stmt, position));
      }
      return table;
    }

    // Peak-group levels: one row per feature, grouped by run and precursor. The features and the
    // score tables are read in stretches of rowids, each on a connection of its own, while the
    // counts are read here.
    std::vector<const char*> parts;
    // MS1MS2 lists the MS1 table first, so its columns come first.
    if (level == ScoreLevel::MS1 || level == ScoreLevel::MS1MS2) parts.push_back("FEATURE_MS1");
    if (level == ScoreLevel::MS2 || level == ScoreLevel::MS1MS2) parts.push_back("FEATURE_MS2");
    // With a single thread, every read is one whole stretch.
    const std::size_t stretches = ThreadBudget::threads() > 1 ? READ_STRETCHES : 1;
    const std::vector<KeyRange> feature_ranges = keyRanges(*db_, "FEATURE", "ID", stretches);
    std::vector<std::vector<FeatureBase>> bases(feature_ranges.size());
    std::vector<std::vector<ScorePart>> read(parts.size());
    TaskGroup reads; // after what its tasks fill
    for (std::size_t k = 0; k < feature_ranges.size(); ++k)
    {
      // Each task writes only its own slot on its own read-only connection, leaving db_ to this
      // thread; the range and path are copied into the task.
      reads.run([&bases, k, range = feature_ranges[k], path = path_]() {
        SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
        bases[k] = readFeatureBase(db, range);
      });
    }
    for (std::size_t p = 0; p < parts.size(); ++p)
    {
      // Rowid stretches need rowids, so a table without them, or an absent table, is read whole.
      const bool stretched = db_->tableExists(parts[p]) && hasRowids(*db_, parts[p]);
      const std::vector<KeyRange> ranges = keyRanges(*db_, parts[p], "rowid", stretched ? stretches : 1);
      read[p].resize(ranges.size());
      for (std::size_t k = 0; k < ranges.size(); ++k)
      {
        reads.run([&read, p, k, range = ranges[k], path = path_, part = parts[p]]() {
          SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
          read[p][k] = readScorePart(db, part, range);
        });
      }
    }
    // These counts run on db_ while the tasks read.
    const auto features = static_cast<std::size_t>(db_->prepare("SELECT COUNT(*) FROM FEATURE").singleInt64());
    auto runs = db_->prepare("SELECT COUNT(*) FROM RUN");
    const std::size_t run_count = runs.step() ? static_cast<std::size_t>(runs.getInt64(0)) : 0;
    std::size_t pairs[2] = {0, 0};
    // Each run is paired with each precursor of a class: 2 runs and 3 target precursors make
    // pairs[0] equal to 6.
    auto precursors = db_->prepare("SELECT COALESCE(DECOY, 0) != 0, COUNT(*) FROM PRECURSOR GROUP BY 1");
    while (precursors.step()) pairs[precursors.getInt(0) != 0] += run_count * static_cast<std::size_t>(precursors.getInt64(1));
    table.feature_id.reserve(features);
    table.precursor_id.reserve(features);
    table.group.reserve(features);
    table.decoy.reserve(features);
    table.run_id.reserve(features);
    table.apex_rt.reserve(features);
    table.expected_rt.reserve(features);
    // bases and read may be touched only after this point.
    reads.wait();
    // IDs that are no integers fall outside the stretches: such a table is read whole.
    std::size_t based = 0;
    for (const auto& stretch : bases) based += stretch.size();
    // Compares the rows gathered from the stretches with the FEATURE count taken above.
    if (based != features) bases = {readFeatureBase(*db_, KeyRange{})};
    for (const auto& stretch : bases)
    {
      for (const FeatureBase& base : stretch)
      {
        table.feature_id.push_back(base.id);
        table.precursor_id.push_back(base.precursor);
        table.decoy.push_back(base.decoy);
        table.run_id.push_back(base.run);
        table.apex_rt.push_back(base.apex_rt);
        table.expected_rt.push_back(base.expected_rt);
      }
    }
    const std::size_t group_count = numberGroups(table);
    {
      // Every run is searched for every precursor: the pairs not among the groups have no peak group.
      std::vector<char> seen[2] = {std::vector<char>(group_count, 0), std::vector<char>(group_count, 0)};
      std::size_t with_rows[2] = {0, 0};
      for (std::size_t r = 0; r < table.rows(); ++r)
      {
        // seen marks each group once per class, so with_rows counts distinct groups: 4 target
        // groups against 6 pairs leave 2 targets without rows.
        char& first = seen[table.decoy[r]][static_cast<std::size_t>(table.group[r])];
        with_rows[table.decoy[r]] += first == 0;
        first = 1;
      }
      // std::min keeps the unsigned difference from wrapping when there are more groups than
      // pairs.
      table.targets_without_rows = pairs[0] - std::min(pairs[0], with_rows[0]);
      table.decoys_without_rows = pairs[1] - std::min(pairs[1], with_rows[1]);
    }

    for (std::size_t p = 0; p < parts.size(); ++p)
    {
      // MS1 names get the prefix so they stay apart from MS2 names spelled the same.
      const char* prefix = std::string(parts[p]) == "FEATURE_MS1" ? "MS1:" : "";
      // Every stretch of a part has the same names, so the first stretch supplies them.
      for (const auto& name : read[p].front().names) table.columns.push_back(prefix + name);
    }
    const std::size_t width = table.columns.size();
    // Features without a row in a score table keep NaN in its columns.
    table.values.assign(table.rows() * width, NaN);
    const RowsOfFeatures row_of_feature(table.feature_id);
    std::size_t first = 0;
    for (const auto& stretches_of_part : read)
    {
      const std::size_t part_width = stretches_of_part.front().names.size();
      for (const ScorePart& part : stretches_of_part)
      {
        for (std::size_t i = 0; i < part.feature_id.size(); ++i)
        {
          // Score rows whose feature is not in the table are skipped; a feature listed twice gets
          // its values in its last row.
          const std::size_t row = row_of_feature.find(part.feature_id[i]);
          if (row == RowsOfFeatures::NONE) continue;
          // Each part fills its own block of columns starting at `first`: with 3 MS1 and 5 MS2
          // columns, the MS2 values go to columns 3 to 7.
          std::copy_n(part.values.begin() + static_cast<std::ptrdiff_t>(i * part_width), part_width,
                      table.values.begin() + static_cast<std::ptrdiff_t>(row * width + first));
        }
      }
      first += part_width;
    }
    return table;
  }

  void GRZFile::writeScores(ScoreLevel level, const std::vector<GRZScoreRow>& rows)
  {
    // All steps run inside one transaction that is committed at the end.
    SqliteTransaction transaction(*db_);
    // Transition scores carry the transition beside the feature; the peak-group levels do not.
    const bool transitions = level == ScoreLevel::TRANSITION;
    const bool ms1 = level == ScoreLevel::MS1;
    if (transitions)
    {
      // Dropping and recreating replaces any transition scores written before.
      db_->execute("DROP TABLE IF EXISTS SCORE_TRANSITION;"
                   "CREATE TABLE SCORE_TRANSITION(FEATURE_ID INT, TRANSITION_ID INT, SCORE REAL, RANK INT, PVALUE REAL, "
                   "QVALUE REAL, PEP REAL);");
    }
    else
    {
      db_->execute(ms1 ? "DROP TABLE IF EXISTS SCORE_MS1;"
                         "CREATE TABLE SCORE_MS1(FEATURE_ID INT, SCORE REAL, RANK INT, PVALUE REAL, QVALUE REAL, PEP REAL);"
                       : "DROP TABLE IF EXISTS SCORE_MS2;"
                         "CREATE TABLE SCORE_MS2(FEATURE_ID INT, SCORE REAL, RANK INT, PVALUE REAL, QVALUE REAL, PEP REAL);");
    }
    // The order of this list matches the add calls below.
    std::vector<std::string> columns = {"FEATURE_ID"};
    if (transitions) columns.push_back("TRANSITION_ID");
    columns.insert(columns.end(), {"SCORE", "RANK", "PVALUE", "QVALUE", "PEP"});
    SqliteBatchedInsert insert(*db_, transitions ? "SCORE_TRANSITION" : ms1 ? "SCORE_MS1" : "SCORE_MS2", columns);
    for (const auto& row : rows)
    {
      insert.add(row.feature_id);
      if (transitions) insert.add(row.transition_id);
      insert.add(row.score);
      insert.add(row.rank);
      insert.add(row.pvalue);
      insert.add(row.qvalue);
      insert.add(row.pep);
      insert.endRow();
    }
    insert.finish();
    // The index is built once, after all rows are in.
    db_->execute(transitions ? "CREATE INDEX SCORE_TRANSITION_INDEX ON SCORE_TRANSITION(FEATURE_ID, TRANSITION_ID);"
                 : ms1       ? "CREATE INDEX SCORE_MS1_INDEX ON SCORE_MS1(FEATURE_ID);"
                             : "CREATE INDEX SCORE_MS2_INDEX ON SCORE_MS2(FEATURE_ID);");
    transaction.commit();
  }

  std::vector<LevelContextInputRow> GRZFile::readLevelContextData(InferenceLevel level, InferenceContext context)
  {
    if (!db_->tableExists("SCORE_MS2"))
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "'" + path_ + "' holds no peak-group scores (SCORE_MS2): rescore it at level "
                                                  "'ms2' or 'ms1ms2' before inference.");
    }
    // The decoy peptides' targets are found on a connection of their own while the scores are read.
    std::unordered_map<std::int64_t, std::int64_t> peptide_counterparts;
    TaskGroup counterparts_read; // after what its task fills
    // The counterparts get a second connection only with more than one thread; otherwise they are
    // read on db_ after the rows.
    if (ThreadBudget::threads() > 1)
    {
      counterparts_read.run([&peptide_counterparts, path = path_]() {
        SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
        peptide_counterparts = peptideCounterparts_(db);
      });
    }
    std::vector<LevelContextInputRow> rows = levelContextRows(*db_, level, context);
    // A size of zero means no task was started.
    if (counterparts_read.size() > 0) counterparts_read.wait();
    else peptide_counterparts = peptideCounterparts_(*db_);
    if (level == InferenceLevel::Peptide)
    {
      for (auto& row : rows)
      {
        const auto it = peptide_counterparts.find(row.id);
        // Only decoys get a counterpart; target rows keep none.
        if (row.decoy && it != peptide_counterparts.end()) row.counterpart_id = it->second;
      }
    }
    else
    {
      // Proteins are matched by accession, genes by name.
      const auto counterparts = level == InferenceLevel::Protein
                                  ? decoyCounterparts_(*db_, "SELECT ID, PROTEIN_ACCESSION, DECOY FROM PROTEIN")
                                  : decoyCounterparts_(*db_, "SELECT ID, GENE_NAME, DECOY FROM GENE");
      for (auto& row : rows)
      {
        const auto it = counterparts.find(row.id);
        if (row.decoy && it != counterparts.end()) row.counterpart_id = it->second;
        // peptide_id is set on every row above the peptide level, so it can be dereferenced here.
        const auto peptide = peptide_counterparts.find(*row.peptide_id);
        if (row.decoy && peptide != peptide_counterparts.end()) row.peptide_counterpart_id = peptide->second;
      }
    }
    return rows;
  }

  std::unordered_map<std::int64_t, std::int64_t> GRZFile::peptideCounterparts_(SqliteDatabase& db)
  {
    // A decoy peptide's target is the peptide of the precursor its precursor was made from.
    std::unordered_map<std::int64_t, std::int64_t> peptide_of;
    // A precursor mapped to several peptides keeps the first mapping read.
    auto mapping = db.prepare("SELECT PRECURSOR_ID, PEPTIDE_ID FROM PRECURSOR_PEPTIDE_MAPPING");
    while (mapping.step()) peptide_of.emplace(mapping.getInt64(0), mapping.getInt64(1));
    std::unordered_map<std::int64_t, std::int64_t> counterparts;
    // Decoy precursors are matched to targets by TRAML_ID; both precursors must map to a peptide.
    for (const auto& [decoy, target] : decoyCounterparts_(db, "SELECT ID, TRAML_ID, DECOY FROM PRECURSOR"))
    {
      const auto d = peptide_of.find(decoy), t = peptide_of.find(target);
      if (d != peptide_of.end() && t != peptide_of.end()) counterparts.emplace(d->second, t->second);
    }
    return counterparts;
  }

  std::unordered_map<std::int64_t, std::int64_t> GRZFile::decoyCounterparts_(SqliteDatabase& db, const char* sql)
  {
    // A decoy's name is its target's name behind the decoy tag: the target is the longest
    // target name that ends the decoy's name.
    // The target names are kept in a deque (they stay in place) and looked up by view: the decoy
    // names' endings are tried without copies.
    std::deque<std::string> target_names;
    // The deque keeps each name at its address as it grows, so the views used as keys stay valid.
    std::unordered_map<std::string_view, std::int64_t> targets;
    std::vector<std::pair<std::int64_t, std::string>> decoys;
    auto stmt = db.prepare(sql);
    while (stmt.step())
    {
      if (stmt.isNull(1)) continue;
      const bool decoy = !stmt.isNull(2) && stmt.getInt(2) != 0;
      // For a repeated target name, the first ID is kept.
      if (decoy) decoys.emplace_back(stmt.getInt64(0), stmt.getText(1));
      else if (std::string name = stmt.getText(1); !targets.count(name))
      {
        targets.emplace(target_names.emplace_back(std::move(name)), stmt.getInt64(0));
      }
    }
    std::unordered_map<std::int64_t, std::int64_t> counterpart;
    for (const auto& [id, name] : decoys)
    {
      // Endings are tried from the longest proper one: for the decoy DECOY_PEPA with targets PEPA
      // and A, PEPA matches at start 6 before A is reached. A decoy with no matching ending gets
      // no counterpart.
      for (std::size_t start = 1; start < name.size(); ++start)
      {
        const auto it = targets.find(std::string_view(name).substr(start));
        if (it == targets.end()) continue;
        counterpart.emplace(id, it->second);
        break;
      }
    }
    return counterpart;
  }

  void GRZFile::writeLevelContextResults(const std::string&, InferenceLevel level, InferenceContext context,
                                         const std::vector<LevelContextResultRow>& rows)
  {
    SqliteTransaction transaction(*db_);
    const char* create = nullptr;
    const char* remove = nullptr;
    const char* table = nullptr;
    const char* id_column = nullptr;
    switch (level)
    {
      case InferenceLevel::Peptide:
        create = "CREATE TABLE IF NOT EXISTS SCORE_PEPTIDE(CONTEXT TEXT, RUN_ID INT, PEPTIDE_ID INT, SCORE REAL, "
                 "PVALUE REAL, QVALUE REAL, PEP REAL)";
        remove = "DELETE FROM SCORE_PEPTIDE WHERE CONTEXT = ?1";
        table = "SCORE_PEPTIDE";
        id_column = "PEPTIDE_ID";
        break;
      case InferenceLevel::Protein:
        create = "CREATE TABLE IF NOT EXISTS SCORE_PROTEIN(CONTEXT TEXT, RUN_ID INT, PROTEIN_ID INT, SCORE REAL, "
                 "PVALUE REAL, QVALUE REAL, PEP REAL)";
        remove = "DELETE FROM SCORE_PROTEIN WHERE CONTEXT = ?1";
        table = "SCORE_PROTEIN";
        id_column = "PROTEIN_ID";
        break;
      case InferenceLevel::Gene:
        create = "CREATE TABLE IF NOT EXISTS SCORE_GENE(CONTEXT TEXT, RUN_ID INT, GENE_ID INT, SCORE REAL, "
                 "PVALUE REAL, QVALUE REAL, PEP REAL)";
        remove = "DELETE FROM SCORE_GENE WHERE CONTEXT = ?1";
        table = "SCORE_GENE";
        id_column = "GENE_ID";
        break;
    }
    if (create == nullptr)
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown inference level.",
                                    std::to_string(static_cast<int>(level)));
    }
    const std::string context_text = inferenceContextText(context);
    // The table is created when missing, and only rows of this context are removed, so results of
    // other contexts stay.
    db_->execute(create);
    db_->prepare(remove).bind(1, context_text).run();
    SqliteBatchedInsert insert(*db_, table, {"CONTEXT", "RUN_ID", id_column, "SCORE", "PVALUE", "QVALUE", "PEP"});
    for (const auto& row : rows)
    {
      insert.addLasting(context_text);
      // A row without a run, as in the global context, stores NULL.
      if (row.run_id) insert.add(*row.run_id);
      else insert.addNull();
      insert.add(row.id);
      insert.add(row.score);
      insert.add(row.pvalue);
      insert.add(row.qvalue);
      insert.add(row.pep);
      insert.endRow();
    }
    insert.finish();
    transaction.commit();
  }

  std::vector<IPFPrecursorRow> GRZFile::readIPFPrecursorData()
  {
    if (!db_->tableExists("SCORE_MS2"))
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "'" + path_ + "' holds no peak-group scores (SCORE_MS2): rescore it at level "
                                                  "'ms2' or 'ms1ms2' before inference.");
    }
    // MS1 PEPs are optional; a NULL PEP is kept as NaN.
    std::unordered_map<std::int64_t, double> ms1_pep;
    if (db_->tableExists("SCORE_MS1"))
    {
      auto stmt = db_->prepare("SELECT FEATURE_ID, PEP FROM SCORE_MS1");
      while (stmt.step()) ms1_pep[stmt.getInt64(0)] = columnDouble(stmt, 1);
    }
    const std::unordered_map<std::int64_t, double> ms2_pep = ms2PrecursorPeps_();
    std::vector<IPFPrecursorRow> rows;
    // Only rank-1 target peak groups are returned; a NULL PEP counts as 1.0.
    auto stmt = db_->prepare("SELECT f.ID, f.RUN_ID, f.PRECURSOR_ID, s.PEP FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = "
                             "s.FEATURE_ID JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1 AND p.DECOY = 0 "
                             "ORDER BY f.ID");
    while (stmt.step())
    {
      IPFPrecursorRow row;
      row.feature_id = stmt.getInt64(0);
      row.run_id = stmt.getInt64(1);
      row.precursor_id = stmt.getInt64(2);
      row.peakgroup_pep = stmt.isNull(3) ? 1.0 : stmt.getDouble(3);
      const auto it = ms1_pep.find(row.feature_id);
      // Each optional PEP is set only when a score for the feature exists.
      if (it != ms1_pep.end()) row.ms1_precursor_pep = it->second;
      const auto ms2 = ms2_pep.find(row.feature_id);
      if (ms2 != ms2_pep.end()) row.ms2_precursor_pep = ms2->second;
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<IPFTransitionRow> GRZFile::readIPFTransitionData()
  {
    std::vector<IPFTransitionRow> rows;
    // Without transition scores or peptide mappings there is nothing to infer from, so the result
    // is empty.
    if (!db_->tableExists("SCORE_TRANSITION") || !db_->tableExists("TRANSITION_PEPTIDE_MAPPING")) return rows;
    // Precursor ions are precursor evidence, not evidence of one peptidoform.
    const std::unordered_set<std::int64_t> precursor_ions = precursorIonTransitions_();
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> peptides_of_transition;
    {
      // Ordered, so each transition's peptide list comes out ascending.
      auto stmt = db_->prepare("SELECT TRANSITION_ID, PEPTIDE_ID FROM TRANSITION_PEPTIDE_MAPPING ORDER BY TRANSITION_ID, "
                               "PEPTIDE_ID");
      while (stmt.step()) peptides_of_transition[stmt.getInt64(0)].push_back(stmt.getInt64(1));
    }
    auto stmt = db_->prepare("SELECT s.FEATURE_ID, s.TRANSITION_ID, s.PEP FROM SCORE_TRANSITION s JOIN TRANSITION t ON "
                             "t.ID = s.TRANSITION_ID WHERE t.IDENTIFYING = 1 AND t.DECOY = 0 "
                             "ORDER BY s.FEATURE_ID, s.TRANSITION_ID");
    while (stmt.step())
    {
      const auto peptides = peptides_of_transition.find(stmt.getInt64(1));
      // Transitions mapped to no peptide, and precursor ions, are skipped.
      if (peptides == peptides_of_transition.end() || precursor_ions.count(stmt.getInt64(1))) continue;
      IPFTransitionRow row;
      row.feature_id = stmt.getInt64(0);
      row.transition_id = stmt.getInt64(1);
      row.pep = stmt.isNull(2) ? 1.0 : stmt.getDouble(2);
      row.peptide_ids = peptides->second;
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::vector<IPFAlignmentRow> GRZFile::readIPFAlignmentData()
  {
    std::vector<IPFAlignmentRow> rows;
    if (!db_->tableExists("FEATURE_MS2_ALIGNMENT_CANDIDATE")) return rows;
    auto stmt = db_->prepare("SELECT FEATURE_ID, REFERENCE_FEATURE_ID, MAPPING_CONFIDENCE FROM "
                             "FEATURE_MS2_ALIGNMENT_CANDIDATE ORDER BY FEATURE_ID, REFERENCE_FEATURE_ID");
    while (stmt.step())
    {
      // A NULL confidence counts as 0.
      rows.push_back({stmt.getInt64(0), stmt.getInt64(1), stmt.isNull(2) ? 0.0 : stmt.getDouble(2)});
    }
    return rows;
  }

  void GRZFile::writeIPFResults(const std::string&, const std::vector<IPFResultRow>& rows)
  {
    SqliteTransaction transaction(*db_);
    // Replaces any earlier IPF results, inside the transaction.
    db_->execute("DROP TABLE IF EXISTS SCORE_IPF;"
                 "CREATE TABLE SCORE_IPF(FEATURE_ID INT, PEPTIDE_ID INT, PRECURSOR_PEAKGROUP_PEP REAL, QVALUE REAL, PEP REAL);");
    auto stmt = db_->prepare("INSERT INTO SCORE_IPF VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const auto& row : rows)
    {
      // The one prepared statement is reset and bound again for each row.
      stmt.reset(true);
      stmt.bind(1, row.feature_id).bind(2, row.peptide_id).bind(3, row.precursor_peakgroup_pep).bind(4, row.qvalue);
      stmt.bind(5, row.pep).run();
    }
    db_->execute("CREATE INDEX SCORE_IPF_INDEX ON SCORE_IPF(FEATURE_ID);");
    transaction.commit();
  }

  namespace
  {
    // Library annotation of one peptide: sequences, proteins and genes.
    struct ExportPeptideInfo
    {
      std::string modified;
      std::string unmodified;
      std::set<std::string> proteins;
      std::set<std::string> genes;
      std::set<std::int64_t> protein_ids;
      std::set<std::int64_t> gene_ids;
    };
    using ExportPeptides = std::unordered_map<std::int64_t, ExportPeptideInfo>;
    using QvalueMap = std::unordered_map<std::int64_t, double>;

    // Filled from three reads. A peptide that appears only in a mapping gets empty sequences, and
    // gene data is read only when both gene tables exist.
    ExportPeptides readExportPeptides(SqliteDatabase& db)
    {
      ExportPeptides peptides;
      {
        auto stmt = db.prepare("SELECT ID, MODIFIED_SEQUENCE, UNMODIFIED_SEQUENCE FROM PEPTIDE");
        while (stmt.step())
        {
          auto& info = peptides[stmt.getInt64(0)];
          info.modified = stmt.isNull(1) ? std::string() : stmt.getText(1);
          info.unmodified = stmt.isNull(2) ? std::string() : stmt.getText(2);
        }
      }
      {
        auto stmt = db.prepare("SELECT m.PEPTIDE_ID, p.ID, p.PROTEIN_ACCESSION FROM PEPTIDE_PROTEIN_MAPPING m "
                               "JOIN PROTEIN p ON p.ID = m.PROTEIN_ID");
        while (stmt.step())
        {
          auto& info = peptides[stmt.getInt64(0)];
          info.protein_ids.insert(stmt.getInt64(1));
          // A NULL accession is kept as an empty name.
          info.proteins.insert(stmt.isNull(2) ? std::string() : stmt.getText(2));
        }
      }
      if (db.tableExists("PEPTIDE_GENE_MAPPING") && db.tableExists("GENE"))
      {
        auto stmt = db.prepare("SELECT m.PEPTIDE_ID, g.ID, g.GENE_NAME FROM PEPTIDE_GENE_MAPPING m "
                               "JOIN GENE g ON g.ID = m.GENE_ID");
        while (stmt.step())
        {
          auto& info = peptides[stmt.getInt64(0)];
          info.gene_ids.insert(stmt.getInt64(1));
          info.genes.insert(stmt.isNull(2) ? std::string() : stmt.getText(2));
        }
      }
      return peptides;
    }

    // Global q-values of an inferred level, when its table exists.
    QvalueMap globalQvalues(SqliteDatabase& db, const char* table, const char* sql)
    {
      QvalueMap q;
      // An absent table gives an empty map, which export treats as an unscored level.
      if (!db.tableExists(table)) return q;
      auto stmt = db.prepare(sql);
      while (stmt.step()) q[stmt.getInt64(0)] = stmt.getDouble(1);
      return q;
    }

    // The lowest q-value among the ids that have one, or none when no id has one: q-values 0.03
    // and 0.01 give 0.01.
    std::optional<double> bestQvalue(const QvalueMap& q, const std::set<std::int64_t>& ids)
    {
      std::optional<double> best;
      for (const auto id : ids)
      {
        const auto it = q.find(id);
        if (it != q.end() && (!best || it->second < *best)) best = it->second;
      }
      return best;
    }

    // The row's own columns from the peak-group query.
    // The columns that scoredPeakGroup reads, over FEATURE f, RUN r, PRECURSOR p, FEATURE_MS2 m and
    // SCORE_MS2 s.
    constexpr const char* SCORED_PEAK_GROUP_COLUMNS =
      "f.ID, f.RUN_ID, r.FILENAME, f.PRECURSOR_ID, p.TRAML_ID, p.CHARGE, p.PRECURSOR_MZ, p.DECOY, f.EXP_RT, "
      "f.LEFT_WIDTH, f.RIGHT_WIDTH, m.AREA_INTENSITY, s.SCORE, s.QVALUE, s.PEP";

    // The column numbers follow SCORED_PEAK_GROUP_COLUMNS, so the two must change together. A NULL
    // TRAML_ID labels the row by precursor ID, and NULL numbers become NaN.
    ResultTableExportRow scoredPeakGroup(const SqliteStatement& stmt)
    {
      ResultTableExportRow row;
      row.feature_id = stmt.getInt64(0);
      row.run_id = stmt.getInt64(1);
      row.run_name = File::basename(stmt.isNull(2) ? std::string() : stmt.getText(2));
      row.precursor_id = stmt.getInt64(3);
      row.precursor_label = stmt.isNull(4) ? std::to_string(row.precursor_id) : stmt.getText(4);
      row.charge = stmt.isNull(5) ? 0 : stmt.getInt(5);
      row.precursor_mz = columnDouble(stmt, 6);
      row.decoy = !stmt.isNull(7) && stmt.getInt(7) != 0;
      row.rt = columnDouble(stmt, 8);
      row.left_width = columnDouble(stmt, 9);
      row.right_width = columnDouble(stmt, 10);
      row.ms2_area_intensity = columnDouble(stmt, 11);
      row.score = columnDouble(stmt, 12);
      row.qvalue = columnDouble(stmt, 13);
      row.pep = columnDouble(stmt, 14);
      return row;
    }

    // Up to `parts` consecutive stretches of feature ids that together hold every feature of the
    // file, for reads split by feature: each reads its stretch through its table's feature index
    // rather than the whole table. One empty stretch when there is no feature (the read still
    // checks the file's columns).
    std::vector<KeyRange> featureStretches(const std::string& path, unsigned parts)
    {
      SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
      // Asks for at least two parts, so every stretch carries the bounds that the BETWEEN
      // condition binds.
      return keyRanges(db, "FEATURE", "ID", std::max(2u, parts));
    }

    // The rank-1 peak groups within `max_qvalue`, ordered by run, precursor and feature. With
    // `partitions` above 1 they are read by stretches of features (featureStretches) on connections
    // of their own, side by side, and merged into that order.
    std::vector<ResultTableExportRow> passingPeakGroups(SqliteDatabase& db, const std::string& path, double max_qvalue,
                                                        unsigned partitions)
    {
      // Built once; ?1 takes the q-value cut.
      static const std::string query =
        std::string("SELECT ") + SCORED_PEAK_GROUP_COLUMNS + " FROM SCORE_MS2 s "
        "JOIN FEATURE f ON f.ID = s.FEATURE_ID JOIN RUN r ON r.ID = f.RUN_ID JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID "
        "LEFT JOIN FEATURE_MS2 m ON m.FEATURE_ID = f.ID WHERE s.RANK = 1 AND s.QVALUE <= ?1";
      static const std::string order = " ORDER BY f.RUN_ID, f.PRECURSOR_ID, f.ID";
      using Stretch = std::optional<KeyRange>;
      const auto read = [&](SqliteDatabase& source, const std::string& sql, const Stretch& stretch) {
        std::vector<ResultTableExportRow> rows;
        auto stmt = source.prepare(sql.c_str());
        stmt.bind(1, max_qvalue);
        // With a stretch, ?2 and ?3 take its ends.
        if (stretch) stmt.bind(2, stretch->first).bind(3, stretch->last);
        while (stmt.step()) rows.push_back(scoredPeakGroup(stmt));
        return rows;
      };
      // Below two partitions, one ordered query runs on db_.
      if (partitions < 2) return read(db, query + order, std::nullopt);

      const std::string sql = query + " AND s.FEATURE_ID BETWEEN ?2 AND ?3" + order;
      const auto stretches = featureStretches(path, partitions);
      std::vector<std::vector<ResultTableExportRow>> parts(stretches.size());
      parallelFor(
        stretches.size(),
        [&](std::size_t k) {
          // Each stretch is read on its own connection.
          SqliteDatabase source(path, SqliteDatabase::Mode::READ_ONLY);
          parts[k] = read(source, sql, stretches[k]);
        },
        {.threads = partitions, .workers = ParallelWorkers::PlainThreads});
      const auto key = [](const ResultTableExportRow& row) {
        return std::make_tuple(row.run_id, row.precursor_id, row.feature_id);
      };
      std::vector<ResultTableExportRow> rows;
      std::vector<std::size_t> next(parts.size(), 0);
      // Each part is sorted by the same key, so repeatedly taking the smallest head yields the
      // full order; on equal keys the lower part wins.
      for (;;)
      {
        std::size_t best = parts.size();
        for (std::size_t k = 0; k < parts.size(); ++k)
          if (next[k] < parts[k].size() && (best == parts.size() || key(parts[k][next[k]]) < key(parts[best][next[best]])))
            best = k;
        if (best == parts.size()) break;
        rows.push_back(std::move(parts[best][next[best]++]));
      }
      return rows;
    }

    // Alignment recovery: for a run where a precursor has no peak group among `rows`, its peak group
    // aligned to a reference that passes the run-specific q-value cut, when the alignment PEP is
    // within the limit. The rows stay ordered by run, precursor and feature.
    void addAlignedPeakGroups(SqliteDatabase& db, const ResultTableExportFilterConfig& filter,
                              std::vector<ResultTableExportRow>& rows)
    {
      // Without alignment data nothing is added.
      if (!db.tableExists("FEATURE_MS2_ALIGNMENT_CANDIDATE")) return;
      std::set<std::pair<std::int64_t, std::int64_t>> exported;
      for (const auto& row : rows) exported.emplace(row.run_id, row.precursor_id);
      // Only the reference's rank and q-value are checked, not the aligned peak group's own.
      // Ordering by feature ID means that, among several candidates for one run's precursor, the
      // lowest feature ID wins.
      static const std::string query =
        std::string("SELECT ") + SCORED_PEAK_GROUP_COLUMNS + " FROM FEATURE_MS2_ALIGNMENT_CANDIDATE a "
        "JOIN SCORE_MS2 rs ON rs.FEATURE_ID = a.REFERENCE_FEATURE_ID JOIN SCORE_MS2 s ON s.FEATURE_ID = a.FEATURE_ID "
        "JOIN FEATURE f ON f.ID = a.FEATURE_ID JOIN RUN r ON r.ID = f.RUN_ID JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID "
        "LEFT JOIN FEATURE_MS2 m ON m.FEATURE_ID = f.ID WHERE a.ALIGNMENT_PEP <= ?1 AND rs.RANK = 1 AND "
        "rs.QVALUE <= ?2 ORDER BY f.ID";
      auto stmt = db.prepare(query.c_str());
      stmt.bind(1, filter.max_alignment_pep).bind(2, filter.max_rs_peakgroup_qvalue);
      bool added = false;
      while (stmt.step())
      {
        ResultTableExportRow row = scoredPeakGroup(stmt);
        // emplace fails for a (run, precursor) already taken, which skips both exported pairs and
        // later candidates of a recovered pair.
        if (!exported.emplace(row.run_id, row.precursor_id).second) continue;
        rows.push_back(std::move(row));
        added = true;
      }
      // The sort runs only when rows were added; it restores order by run, precursor and feature.
      if (!added) return;
      std::sort(rows.begin(), rows.end(), [](const ResultTableExportRow& a, const ResultTableExportRow& b) {
        return std::tie(a.run_id, a.precursor_id, a.feature_id) < std::tie(b.run_id, b.precursor_id, b.feature_id);
      });
    }

    // Per row the summed area of its detecting transitions: of those within the transition PEP
    // threshold when transitions were rescored and any passes, else of all of them.
    void addTransitionQuantities(SqliteDatabase& db, const ResultTableExportFilterConfig& filter,
                                 std::vector<ResultTableExportRow>& rows)
    {
      std::unordered_map<std::int64_t, std::size_t> row_of_feature;
      // A feature that appears in two rows maps to the later row.
      for (std::size_t i = 0; i < rows.size(); ++i) row_of_feature[rows[i].feature_id] = i;
      std::map<std::pair<std::int64_t, std::int64_t>, double> transition_pep;
      if (db.tableExists("SCORE_TRANSITION"))
      {
        auto pep_stmt = db.prepare("SELECT FEATURE_ID, TRANSITION_ID, PEP FROM SCORE_TRANSITION");
        while (pep_stmt.step())
        {
          // PEPs are kept only for features that are exported.
          if (row_of_feature.count(pep_stmt.getInt64(0)) == 0) continue;
          transition_pep[{pep_stmt.getInt64(0), pep_stmt.getInt64(1)}] = columnDouble(pep_stmt, 2);
        }
      }
      // PEP filtering applies as soon as any exported feature has transition scores.
      const bool pep_filter = !transition_pep.empty();
      std::vector<double> all_sum(rows.size(), 0.0);
      std::vector<int> all_count(rows.size(), 0);
      std::vector<double> passing_sum(rows.size(), 0.0);
      std::vector<int> passing_count(rows.size(), 0);
      auto tr = db.prepare("SELECT ft.FEATURE_ID, ft.TRANSITION_ID, ft.AREA_INTENSITY FROM FEATURE_TRANSITION ft "
                           "JOIN TRANSITION t ON t.ID = ft.TRANSITION_ID WHERE t.DETECTING = 1");
      while (tr.step())
      {
        const auto it = row_of_feature.find(tr.getInt64(0));
        // NULL areas are not counted.
        if (it == row_of_feature.end() || tr.isNull(2)) continue;
        const double area = tr.getDouble(2);
        all_sum[it->second] += area;
        ++all_count[it->second];
        if (pep_filter)
        {
          const auto pep = transition_pep.find({tr.getInt64(0), tr.getInt64(1)});
          // Example: transitions with PEPs 0.01 and 0.4 under a limit of 0.05 add only the first
          // area to the passing sum.
          if (pep != transition_pep.end() && pep->second <= filter.max_transition_pep)
          {
            passing_sum[it->second] += area;
            ++passing_count[it->second];
          }
        }
      }
      for (std::size_t i = 0; i < rows.size(); ++i)
      {
        // Without transition scores, or when no transition passes, all detecting transitions count,
        // so that a quantity is never empty.
        if (pep_filter && passing_count[i] > 0)
        {
          rows[i].transition_intensity = passing_sum[i];
          rows[i].transitions_used = passing_count[i];
        }
        else if (all_count[i] > 0)
        {
          rows[i].transition_intensity = all_sum[i];
          rows[i].transitions_used = all_count[i];
        }
      }
    }

    // The summed areas of every peak group's detecting transitions (no transition scores to
    // filter by), in the order addTransitionQuantities adds them.
    struct DetectingAreas
    {
      double sum = 0.0;
      int count = 0;
    };
    // Per peak group the summed area of its detecting transitions, added in table order; with
    // `partitions` above 1 stretches of peak groups (featureStretches) are summed side by side on
    // connections of their own.
    std::unordered_map<std::int64_t, DetectingAreas> detectingAreas(const std::string& path, unsigned partitions)
    {
      const std::string sql = "SELECT ft.FEATURE_ID, ft.TRANSITION_ID, ft.AREA_INTENSITY FROM FEATURE_TRANSITION ft "
                              "JOIN TRANSITION t ON t.ID = ft.TRANSITION_ID WHERE t.DETECTING = 1";
      const std::string stretch_sql = sql + " AND ft.FEATURE_ID BETWEEN ?1 AND ?2";
      // Each call opens its own read-only connection.
      const auto sum = [&](std::optional<KeyRange> stretch) {
        SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
        std::unordered_map<std::int64_t, DetectingAreas> areas;
        auto tr = db.prepare(stretch ? stretch_sql.c_str() : sql.c_str());
        if (stretch) tr.bind(1, stretch->first).bind(2, stretch->last);
        while (tr.step())
        {
          if (tr.isNull(2)) continue;
          DetectingAreas& a = areas[tr.getInt64(0)];
          a.sum += tr.getDouble(2);
          ++a.count;
        }
        return areas;
      };
      if (partitions < 2) return sum(std::nullopt);
      const auto stretches = featureStretches(path, partitions);
      std::vector<std::unordered_map<std::int64_t, DetectingAreas>> parts(stretches.size());
      parallelFor(stretches.size(), [&](std::size_t k) { parts[k] = sum(stretches[k]); },
                  {.threads = partitions, .workers = ParallelWorkers::PlainThreads});
      auto areas = std::move(parts.front());
      // The stretches hold disjoint feature ids, so merge moves every entry.
      for (std::size_t k = 1; k < parts.size(); ++k) areas.merge(parts[k]); // the stretches' peak groups are disjoint
      return areas;
    }
  } // namespace

  // Filled by readResultTableExportDraft and finished by finishResultTableExportRows.
  struct GRZFile::ExportRowsDraft
  {
    std::vector<ResultTableExportRow> candidates; // passing and aligned peak groups, in their order
    std::unordered_set<std::int64_t> low_quality;
    ExportPeptides peptides;
    std::unordered_map<std::int64_t, std::int64_t> peptide_of_precursor;
    bool areas_read = false; // summed_areas holds every peak group's detecting areas
    std::unordered_map<std::int64_t, DetectingAreas> summed_areas;
  };

  std::shared_ptr<GRZFile::ExportRowsDraft> GRZFile::readResultTableExportDraft(const ResultTableExportFilterConfig& filter)
  {
    if (!db_->tableExists("SCORE_MS2"))
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "'" + path_ +
                                           "' holds no peak-group scores (SCORE_MS2): rescore it (ResultRescorer at "
                                           "level 'ms2' or 'ms1ms2') before export.");
    }
    // The peak groups are read on connections of their own while the peptides are read here; without
    // transition scores the detecting areas of every peak group are summed beside them. Every
    // connection is closed on return.
    auto draft = std::make_shared<ExportRowsDraft>();
    // Transition areas are summed only when requested and when the table exists.
    const bool transition_areas = filter.transition_quantification && db_->tableExists("FEATURE_TRANSITION");
    TaskGroup side_reads; // after what its tasks fill: the peak groups first, then the areas
    const unsigned threads = ThreadBudget::threads();
    if (threads > 1)
    {
      // partitions is at least 2 here, so passingPeakGroups reads only through connections of its
      // own, and db_ stays with this thread.
      side_reads.run([this, &draft, max = filter.max_rs_peakgroup_qvalue, partitions = std::min(4u, threads)]() {
        draft->candidates = passingPeakGroups(*db_, path_, max, partitions);
      });
    }
    // With transition scores, the areas need the PEP filter of addTransitionQuantities, so they
    // are summed in advance only without those scores.
    draft->areas_read = transition_areas && threads > 1 && !db_->tableExists("SCORE_TRANSITION");
    if (draft->areas_read)
    {
      side_reads.run([&draft, path = path_, partitions = std::min(4u, threads)]() {
        draft->summed_areas = detectingAreas(path, partitions);
      });
    }
    draft->peptides = readExportPeptides(*db_);
    {
      // emplace keeps the first mapping of each precursor, which this ordering makes its lowest
      // peptide ID.
      auto stmt = db_->prepare("SELECT PRECURSOR_ID, PEPTIDE_ID FROM PRECURSOR_PEPTIDE_MAPPING ORDER BY PEPTIDE_ID");
      while (stmt.step()) draft->peptide_of_precursor.emplace(stmt.getInt64(0), stmt.getInt64(1));
    }
    // Waits for the peak-group read only; the areas may still be summed while alignment and
    // quality are applied.
    if (threads > 1) side_reads.wait(0);
    else draft->candidates = passingPeakGroups(*db_, path_, filter.max_rs_peakgroup_qvalue, 1);
    // Aligned rows join the candidates here; filtering by quality happens later, in
    // finishResultTableExportRows.
    if (filter.use_alignment) addAlignedPeakGroups(*db_, filter, draft->candidates);
    draft->low_quality = lowQualityPeakGroups(*db_, filter.min_peak_quality);
    // The areas are awaited too before the draft is returned.
    side_reads.wait();
    return draft;
  }

  std::vector<ResultTableExportRow> GRZFile::readResultTableExportRows(const ResultTableExportFilterConfig& filter)
  {
    return finishResultTableExportRows(*readResultTableExportDraft(filter), filter);
  }

  std::vector<ResultTableExportRow> GRZFile::finishResultTableExportRows(ExportRowsDraft& draft,
                                                                         const ResultTableExportFilterConfig& filter)
  {
    ExportPeptides& peptides = draft.peptides;
    // Only global-context q-values filter export rows.
    const QvalueMap peptide_q =
      globalQvalues(*db_, "SCORE_PEPTIDE", "SELECT PEPTIDE_ID, QVALUE FROM SCORE_PEPTIDE WHERE CONTEXT = 'global'");
    const QvalueMap protein_q =
      globalQvalues(*db_, "SCORE_PROTEIN", "SELECT PROTEIN_ID, QVALUE FROM SCORE_PROTEIN WHERE CONTEXT = 'global'");
    const QvalueMap gene_q = globalQvalues(*db_, "SCORE_GENE", "SELECT GENE_ID, QVALUE FROM SCORE_GENE WHERE CONTEXT = 'global'");

    // Most probable peptidoform per peak group (lowest IPF PEP), unless disabled.
    std::unordered_map<std::int64_t, std::pair<std::int64_t, double>> ipf;
    if (filter.ipf_representation != IpfRepresentation::Disable && db_->tableExists("SCORE_IPF"))
    {
      // This order puts each feature's lowest PEP first, with ties going to the lower peptide ID,
      // and emplace keeps that first row.
      auto ipf_stmt = db_->prepare("SELECT FEATURE_ID, PEPTIDE_ID, PEP FROM SCORE_IPF ORDER BY FEATURE_ID, PEP, PEPTIDE_ID");
      while (ipf_stmt.step()) ipf.emplace(ipf_stmt.getInt64(0), std::make_pair(ipf_stmt.getInt64(1), columnDouble(ipf_stmt, 2)));
    }

    std::vector<ResultTableExportRow> rows;
    ExportRunCoverage coverage;
    for (ResultTableExportRow& row : draft.candidates)
    {
      // Decoys and low-quality peak groups are dropped before counting, so they do not count as
      // candidates.
      if (filter.exclude_decoys && row.decoy) continue;
      if (draft.low_quality.count(row.feature_id)) continue;
      coverage.candidate(row.run_id);

      const auto peptide_it = draft.peptide_of_precursor.find(row.precursor_id);
      if (peptide_it != draft.peptide_of_precursor.end())
      {
        row.peptide_id = peptide_it->second;
        // An unknown peptide gets an empty entry, and with it empty sequences.
        const ExportPeptideInfo& info = peptides[row.peptide_id];
        row.modified_sequence = info.modified;
        row.unmodified_sequence = info.unmodified;
        row.protein_accessions = joinSorted(info.proteins);
        row.gene_names = joinSorted(info.genes);
        // A group ID is set only when the peptide maps to exactly one protein or gene.
        if (info.protein_ids.size() == 1) row.protein_group_id = *info.protein_ids.begin();
        if (info.gene_ids.size() == 1) row.gene_group_id = *info.gene_ids.begin();
        const auto pq = peptide_q.find(row.peptide_id);
        if (pq != peptide_q.end()) row.peptide_qvalue = pq->second;
        row.protein_qvalue = bestQvalue(protein_q, info.protein_ids);
        row.gene_qvalue = bestQvalue(gene_q, info.gene_ids);
      }
      // A level's threshold applies when its global scores exist; rows without a score then fail.
      auto fails = [](bool use, bool present, const std::optional<double>& q, double max) {
        return use && present && !(q && *q <= max);
      };
      if (fails(filter.use_peptide_scores, !peptide_q.empty(), row.peptide_qvalue, filter.max_global_peptide_qvalue)) continue;
      if (fails(filter.use_protein_scores, !protein_q.empty(), row.protein_qvalue, filter.max_global_protein_qvalue)) continue;
      if (fails(filter.use_gene_scores, !gene_q.empty(), row.gene_qvalue, filter.max_global_gene_qvalue)) continue;
      coverage.passedLevels(row.run_id);
      // NaN until transition areas fill it, so quantity() falls back to the MS2 area.
      row.transition_intensity = NaN;
      if (!ipf.empty())
      {
        const auto best = ipf.find(row.feature_id);
        if (filter.ipf_representation == IpfRepresentation::Peptidoform)
        {
          // The row reports the inferred peptidoform, or is left out when none is confident.
          if (best == ipf.end() || best->second.second > filter.ipf_max_peptidoform_pep) continue;
          // The peptide and its sequences are replaced, while the protein and gene fields stay
          // those of the precursor's peptide.
          row.peptide_id = best->second.first;
          const ExportPeptideInfo& info = peptides[row.peptide_id];
          row.modified_sequence = info.modified;
          row.unmodified_sequence = info.unmodified;
        }
        if (best != ipf.end())
        {
          // In the other modes the row stays, and the peptidoform is reported only when one
          // exists.
          row.ipf_peptidoform = peptides[best->second.first].modified;
          row.ipf_pep = best->second.second;
        }
      }
      rows.push_back(std::move(row));
    }
    // told_warnings_ lasts across calls on this file, so each warning is logged once.
    for (const std::string& warning : coverage.runsWithoutRows(readRunBasenames(), rows))
    {
      if (told_warnings_.insert(warning).second) getThreadLocalLogWarn() << warning << std::endl;
    }

    if (draft.areas_read)
    {
      for (auto& row : rows)
      {
        const auto it = draft.summed_areas.find(row.feature_id);
        // Peak groups without detecting areas keep NaN.
        if (it == draft.summed_areas.end() || it->second.count == 0) continue;
        row.transition_intensity = it->second.sum;
        row.transitions_used = it->second.count;
      }
    }
    else if (filter.transition_quantification && !rows.empty() && db_->tableExists("FEATURE_TRANSITION"))
    {
      addTransitionQuantities(*db_, filter, rows);
    }
    return rows;
  }
} // namespace Zelvor

namespace Zelvor
{
  namespace
  {
    // One output column of a feature-score table: its SQL expression and its Parquet field.
    struct ScoreTableColumn
    {
      std::string expression;
      std::string name;
      ParquetType type;
    };

    std::string lowerCase(std::string text)
    {
      // Each byte passes through unsigned char before tolower.
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    }

    // Score columns of a table by name, checked to be plain identifiers before they enter SQL.
    std::vector<std::string> checkedVarColumns(SqliteDatabase& db, const char* table)
    {
      std::vector<std::string> result;
      if (!db.tableExists(table)) return result;
      for (const auto& name : db.columnNames(table))
      {
        if (!isScoreColumn(name)) continue;
        // Only capitals, digits and underscores are accepted, since the names are quoted into SQL
        // text; any other score column stops the read.
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
          return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
        });
        if (!plain)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        std::string("Unexpected score column in ") + table, name);
        }
        result.push_back(name);
      }
      return result;
    }

    void addScoreColumns(std::vector<ScoreTableColumn>& columns, bool present, const std::string& alias,
                         const std::string& prefix)
    {
      const std::pair<const char*, ParquetType> parts[] = {{"SCORE", ParquetType::Double},
                                                           {"RANK", ParquetType::Int64},
                                                           {"PVALUE", ParquetType::Double},
                                                           {"QVALUE", ParquetType::Double},
                                                           {"PEP", ParquetType::Double}};
      for (const auto& [column, type] : parts)
      {
        // Without the score table each column is NULL, so the schema is the same either way; the
        // prefix "ms2_" gives ms2_score, ms2_rank, ms2_pvalue, ms2_qvalue and ms2_pep.
        columns.push_back({present ? alias + "." + column : std::string("NULL"), prefix + lowerCase(column), type});
      }
    }

    ParquetTable runScoreTableQuery(SqliteDatabase& db, const std::vector<ScoreTableColumn>& columns,
                                    const std::string& from)
    {
      ParquetSchema schema;
      std::string sql = "SELECT ";
      for (std::size_t i = 0; i < columns.size(); ++i)
      {
        // Fields follow `columns`, so table column i holds SELECT column i.
        schema.fields.push_back(ParquetField::scalar(columns[i].name, columns[i].type));
        sql += (i ? ", " : "") + columns[i].expression;
      }
      sql += " " + from;
      ParquetTable table(schema);
      auto stmt = db.prepare(sql.c_str());
      while (stmt.step())
      {
        for (std::size_t i = 0; i < columns.size(); ++i)
        {
          ParquetColumn& column = table.column(i);
          const int c = static_cast<int>(i);
          // Values are read according to the field's type, and NULL becomes a null entry.
          if (stmt.isNull(c)) column.appendNull();
          else if (column.type() == ParquetType::Int64) column.append(stmt.getInt64(c));
          else if (column.type() == ParquetType::Bool) column.append(stmt.getInt64(c) != 0);
          else if (column.type() == ParquetType::String) column.append(stmt.getText(c));
          else column.append(stmt.getDouble(c));
        }
      }
      return table;
    }
  } // namespace

  GlimraFeatureScoreTable GRZFile::readGlimraFeatureScoreTable(const GlimraParquetExportConfig& config)
  {
    // modified_sequence takes the lowest modified sequence among the precursor's peptides.
    std::vector<ScoreTableColumn> columns = {
      {"F.RUN_ID", "run_id", ParquetType::Int64},
      {"R.FILENAME", "filename", ParquetType::String},
      {"F.ID", "feature_id", ParquetType::Int64},
      {"F.PRECURSOR_ID", "precursor_id", ParquetType::Int64},
      {"(SELECT MIN(PE.MODIFIED_SEQUENCE) FROM PRECURSOR_PEPTIDE_MAPPING PPM JOIN PEPTIDE PE ON PE.ID = "
       "PPM.PEPTIDE_ID WHERE PPM.PRECURSOR_ID = F.PRECURSOR_ID)",
       "modified_sequence", ParquetType::String},
      {"P.CHARGE", "charge", ParquetType::Int64},
      {"P.PRECURSOR_MZ", "precursor_mz", ParquetType::Double},
      {"P.DECOY", "decoy", ParquetType::Bool},
      {"F.EXP_RT", "exp_rt", ParquetType::Double},
      {"F.EXP_IM", "exp_im", ParquetType::Double},
      {"F.NORM_RT", "norm_rt", ParquetType::Double},
      {"F.DELTA_RT", "delta_rt", ParquetType::Double},
      {"F.LEFT_WIDTH", "left_width", ParquetType::Double},
      {"F.RIGHT_WIDTH", "right_width", ParquetType::Double},
      {"M2.AREA_INTENSITY", "ms2_area_intensity", ParquetType::Double},
      {"M2.TOTAL_AREA_INTENSITY", "ms2_total_area_intensity", ParquetType::Double},
      {"M2.APEX_INTENSITY", "ms2_apex_intensity", ParquetType::Double},
      {"M2.TOTAL_MI", "ms2_total_mi", ParquetType::Double},
      {"M1.AREA_INTENSITY", "ms1_area_intensity", ParquetType::Double},
      {"M1.APEX_INTENSITY", "ms1_apex_intensity", ParquetType::Double},
    };
    for (const auto& name : checkedVarColumns(*db_, "FEATURE_MS1"))
      columns.push_back({"M1.\"" + name + "\"", "ms1_" + lowerCase(name), ParquetType::Double});
    for (const auto& name : checkedVarColumns(*db_, "FEATURE_MS2"))
      columns.push_back({"M2.\"" + name + "\"", "ms2_" + lowerCase(name), ParquetType::Double});
    const bool ms2_scores = db_->tableExists("SCORE_MS2");
    const bool ms1_scores = db_->tableExists("SCORE_MS1");
    addScoreColumns(columns, ms2_scores, "S2", "ms2_");
    addScoreColumns(columns, ms1_scores, "S1", "ms1_");

    // Left joins keep features without MS1 or MS2 rows, with NULLs in those columns.
    std::string from = "FROM FEATURE F JOIN RUN R ON R.ID = F.RUN_ID JOIN PRECURSOR P ON P.ID = F.PRECURSOR_ID "
                       "LEFT JOIN FEATURE_MS2 M2 ON M2.FEATURE_ID = F.ID LEFT JOIN FEATURE_MS1 M1 ON M1.FEATURE_ID = F.ID";
    if (ms2_scores) from += " LEFT JOIN SCORE_MS2 S2 ON S2.FEATURE_ID = F.ID";
    if (ms1_scores) from += " LEFT JOIN SCORE_MS1 S1 ON S1.FEATURE_ID = F.ID";
    if (config.exclude_decoys) from += " WHERE P.DECOY = 0";
    from += " ORDER BY F.RUN_ID, F.ID";
    return {runScoreTableQuery(*db_, columns, from)};
  }

  GlimraTransitionScoreTable GRZFile::readGlimraTransitionScoreTable(const GlimraParquetExportConfig& config)
  {
    std::vector<ScoreTableColumn> columns = {
      {"F.RUN_ID", "run_id", ParquetType::Int64},
      {"FT.FEATURE_ID", "feature_id", ParquetType::Int64},
      {"F.PRECURSOR_ID", "precursor_id", ParquetType::Int64},
      {"FT.TRANSITION_ID", "transition_id", ParquetType::Int64},
      {"T.DECOY", "decoy", ParquetType::Bool},
      {"T.DETECTING", "detecting", ParquetType::Bool},
      {"T.IDENTIFYING", "identifying", ParquetType::Bool},
      {"T.QUANTIFYING", "quantifying", ParquetType::Bool},
      {"T.PRODUCT_MZ", "product_mz", ParquetType::Double},
      {"T.ANNOTATION", "annotation", ParquetType::String},
      {"FT.AREA_INTENSITY", "area_intensity", ParquetType::Double},
      {"FT.TOTAL_AREA_INTENSITY", "total_area_intensity", ParquetType::Double},
      {"FT.APEX_INTENSITY", "apex_intensity", ParquetType::Double},
    };
    for (const auto& name : checkedVarColumns(*db_, "FEATURE_TRANSITION"))
      columns.push_back({"FT.\"" + name + "\"", lowerCase(name), ParquetType::Double});
    const bool scores = db_->tableExists("SCORE_TRANSITION");
    addScoreColumns(columns, scores, "ST", "");

    std::string from = "FROM FEATURE_TRANSITION FT JOIN FEATURE F ON F.ID = FT.FEATURE_ID JOIN TRANSITION T ON "
                       "T.ID = FT.TRANSITION_ID JOIN PRECURSOR P ON P.ID = F.PRECURSOR_ID";
    if (scores)
      from += " LEFT JOIN SCORE_TRANSITION ST ON ST.FEATURE_ID = FT.FEATURE_ID AND ST.TRANSITION_ID = FT.TRANSITION_ID";
    // Decoys are dropped by the precursor's class, not the transition's.
    if (config.exclude_decoys) from += " WHERE P.DECOY = 0";
    from += " ORDER BY F.RUN_ID, FT.FEATURE_ID, FT.TRANSITION_ID";
    return {runScoreTableQuery(*db_, columns, from)};
  }
} // namespace Zelvor
