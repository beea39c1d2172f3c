/*
 * Loads a GRZPQ archive into a private SQLite working database, serves every read and write
 * through a GRZFile on it, and writes the database back as an archive on commit. Opening runs in a
 * fixed order: the work folder is made first, then each table file is imported, then indexes are
 * built, and only after that connection closes is the GRZFile opened. Each write sets pending_.
 * commitTo exports the working tables into a staging folder, or links them from the source
 * archive. That folder replaces the destination only once every table is in place.
 */
#include <zelvor/format/grzpq/GRZParquetFile.h>

#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/SystemSettings.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/grzpq/GRZParquetTables.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // The tables that are left out when an archive is opened without transition data. Built once,
    // on first use.
    const std::set<std::string>& transitionTables()
    {
      static const std::set<std::string> tables = {"FEATURE_TRANSITION", "SCORE_TRANSITION"};
      return tables;
    }

    // Tables that commitTo carries over from the opened archive's files instead of exporting them
    // again.
    const std::set<std::string>& libraryTables()
    {
      static const std::set<std::string> tables = {"VERSION",
                                                   "GENE",
                                                   "PROTEIN",
                                                   "PEPTIDE",
                                                   "PRECURSOR",
                                                   "TRANSITION",
                                                   "PEPTIDE_GENE_MAPPING",
                                                   "PEPTIDE_PROTEIN_MAPPING",
                                                   "PRECURSOR_PEPTIDE_MAPPING",
                                                   "TRANSITION_PRECURSOR_MAPPING",
                                                   "TRANSITION_PEPTIDE_MAPPING"};
      return tables;
    }

    // Indexes the working database's lookups rely on; tables that are absent are skipped.
    void createIndexes(SqliteDatabase& db)
    {
      // Runs before the index loop, so any table it creates is already visible to tableExists
      // below.
      GlimraGRZWriter::createResultTables(db);
      struct Index
      {
        const char* table;
        const char* sql;
      };
      const Index indexes[] = {
        {"SCORE_MS1", "CREATE INDEX IF NOT EXISTS SCORE_MS1_INDEX ON SCORE_MS1(FEATURE_ID)"},
        {"SCORE_MS2", "CREATE INDEX IF NOT EXISTS SCORE_MS2_INDEX ON SCORE_MS2(FEATURE_ID)"},
        {"SCORE_TRANSITION",
         "CREATE INDEX IF NOT EXISTS SCORE_TRANSITION_INDEX ON SCORE_TRANSITION(FEATURE_ID, TRANSITION_ID)"},
        {"SCORE_IPF", "CREATE INDEX IF NOT EXISTS SCORE_IPF_INDEX ON SCORE_IPF(FEATURE_ID)"},
        {"PRECURSOR_PEPTIDE_MAPPING",
         "CREATE INDEX IF NOT EXISTS PRECURSOR_PEPTIDE_MAPPING_INDEX ON PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID)"},
        {"PEPTIDE_PROTEIN_MAPPING",
         "CREATE INDEX IF NOT EXISTS PEPTIDE_PROTEIN_MAPPING_INDEX ON PEPTIDE_PROTEIN_MAPPING(PEPTIDE_ID)"},
        {"PEPTIDE_GENE_MAPPING", "CREATE INDEX IF NOT EXISTS PEPTIDE_GENE_MAPPING_INDEX ON PEPTIDE_GENE_MAPPING(PEPTIDE_ID)"},
        {"TRANSITION_PRECURSOR_MAPPING", "CREATE INDEX IF NOT EXISTS TRANSITION_PRECURSOR_MAPPING_INDEX ON "
                                         "TRANSITION_PRECURSOR_MAPPING(PRECURSOR_ID)"},
      };
      for (const auto& index : indexes)
      {
        // Each index is created only when its table exists; with IF NOT EXISTS, an index that is
        // already in the database (for example, one in a copied library) causes no error.
        if (db.tableExists(index.table)) db.execute(index.sql);
      }
    }

    // The working database lies beside the archive, named after it, so that a process killed
    // before it could clean up leaves it in sight, and the next opening of that archive removes
    // it. Where the archive's folder may not be written, the system's temporary folder serves.
    std::unique_ptr<TempDir> makeWorkDir(const std::string& archive_path)
    {
      // Example: for "/data/a.grzpq/", beside is "/data" and prefix is ".a.grzpq.zelvor-work-".
      // directoryPath strips the trailing '/', so the path gives the same prefix with or without
      // it.
      const fs::path archive = GRZParquetTables::directoryPath(archive_path);
      const std::string beside = archive.parent_path().string();
      const std::string prefix = "." + archive.filename().string() + ".zelvor-work-";
      // Leftover folders with this archive's prefix are cleared before a new one is made beside
      // them.
      TempDir::removeAbandoned(beside, prefix);
      try
      {
        return std::make_unique<TempDir>(beside, false, prefix);
      }
      catch (const Exception::UnableToCreateFile&)
      {
        // This prefix does not name the archive, so the cleanup in the temporary folder covers the
        // work folders that any archive left there.
        const std::string shared_prefix = "zelvor-grzpq-work-";
        TempDir::removeAbandoned(SystemSettings::getTempDirectory(), shared_prefix);
        return std::make_unique<TempDir>("", false, shared_prefix);
      }
    }
  } // namespace

  // Only ParseErrors whose expression is the working database are rewritten; other exceptions pass
  // unchanged. The message loses its first working_path_.size() + 2 characters. Example: with
  // working path "W", the message "W: bad row" becomes "bad row", now reported against path_.
  template <class Call> auto GRZParquetFile::asArchive_(Call&& call) -> decltype(call())
  {
    try
    {
      return call();
    }
    catch (const Exception::ParseError& e)
    {
      if (e.getExpression() != working_path_) throw;
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_,
                                  e.getMessage().substr(working_path_.size() + 2));
    }
  }

  // opened_existing_ is true here; commitTo reads it to decide that library tables may be linked
  // from this archive.
  GRZParquetFile::GRZParquetFile(const std::string& archive_path, bool load_transition_data)
    : path_(archive_path), load_transition_data_(load_transition_data), opened_existing_(true)
  {
    const fs::path dir(archive_path);
    if (!fs::exists(dir))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, archive_path);
    }
    // Both files must be present; an archive without them is rejected before any work folder is
    // made.
    if (!fs::is_directory(dir) || !fs::exists(dir / "run.parquet") || !fs::exists(dir / "feature.parquet"))
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, archive_path,
                                  "not a GRZPQ archive (a directory with run.parquet and feature.parquet)");
    }
    work_dir_ = makeWorkDir(archive_path);
    working_path_ = work_dir_->getPath() + "working.grz";
    {
      // The connection lives only in this block, so the import and indexes are closed before
      // GRZFile opens the same file.
      SqliteDatabase db(working_path_, SqliteDatabase::Mode::CREATE);
      // Sorted by table name. The progress total counts every table file, including any that are
      // skipped below.
      const auto tables = GRZParquetTables::listArchiveTables(archive_path);
      startProgress(0, static_cast<std::int64_t>(tables.size()), "Loading GRZPQ archive");
      std::int64_t done = 0;
      for (const auto& table : tables)
      {
        // FEATURE_TRANSITION and SCORE_TRANSITION are skipped when transition data is off, so they
        // never enter the working database.
        if (load_transition_data || transitionTables().count(table) == 0)
        {
          GRZParquetTables::importTable(db, (dir / GRZParquetTables::fileName(table)).string(), table);
        }
        setProgress(++done);
      }
      // Indexes are built once, after all rows are in, rather than being kept up during each
      // insert.
      createIndexes(db);
      endProgress();
    }
    // Wrapped, so that a content error found while opening names the archive rather than the
    // working file.
    file_ = asArchive_([&] { return std::make_unique<GRZFile>(working_path_); });
  }

  // The check compares only row counts, not the contents. A missing PRECURSOR or TRANSITION table
  // counts as 0. So an archive with 10 precursors checked against a library with 12 compounds
  // throws.
  GRZParquetFile::GRZParquetFile(const std::string& archive_path, const Glimra::LightTargetedExperiment& library,
                                 bool load_transition_data)
    : GRZParquetFile(archive_path, load_transition_data)
  {
    SqliteDatabase db(working_path_, SqliteDatabase::Mode::READ_ONLY);
    const auto count = [&](const char* sql) {
      return static_cast<std::size_t>(db.prepare(sql).singleInt64());
    };
    const std::size_t precursors = db.tableExists("PRECURSOR") ? count("SELECT COUNT(*) FROM PRECURSOR") : 0;
    const std::size_t transitions = db.tableExists("TRANSITION") ? count("SELECT COUNT(*) FROM TRANSITION") : 0;
    if (precursors != library.getCompounds().size() || transitions != library.getTransitions().size())
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "The GRZPQ archive holds " + std::to_string(precursors) + " precursors and " +
                                      std::to_string(transitions) + " transitions, the library " +
                                      std::to_string(library.getCompounds().size()) + " and " +
                                      std::to_string(library.getTransitions().size()) +
                                      ": it was not written from this library",
                                    archive_path);
    }
  }

  // pending_ starts true, so the first commit always writes the archive even when nothing else
  // changed. opened_existing_ stays false, so library tables are exported from the working
  // database.
  GRZParquetFile::GRZParquetFile(NewArchive, const std::string& archive_path) : path_(archive_path), pending_(true)
  {
    work_dir_ = makeWorkDir(archive_path);
    working_path_ = work_dir_->getPath() + "working.grz";
  }

  std::unique_ptr<GRZParquetFile> GRZParquetFile::createFromLibrary(const std::string& library_path,
                                                                   const std::string& archive_path)
  {
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<GRZParquetFile> file(new GRZParquetFile(NewArchive{}, archive_path));
    // The library database becomes the working database directly; no Parquet import happens.
    SqliteFileCopy::copyDatabase(library_path, file->working_path_);
    {
      SqliteDatabase db(file->working_path_, SqliteDatabase::Mode::READ_WRITE);
      createIndexes(db);
    }
    file->file_ = std::make_unique<GRZFile>(file->working_path_);
    return file;
  }

  GRZParquetFile::~GRZParquetFile()
  {
    file_.reset(); // closes the working database before its directory goes
  }

  GRZFile& GRZParquetFile::grz_() { return *file_; }

  // Guards each operation that touches FEATURE_TRANSITION or SCORE_TRANSITION, which are absent
  // when those were not loaded.
  void GRZParquetFile::requireTransitionData_(const char* what) const
  {
    if (!load_transition_data_)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    std::string(what) + " needs the transition-level data of '" + path_ +
                                      "', which was opened without it.");
    }
  }

  std::map<std::int64_t, std::string> GRZParquetFile::readRunBasenames()
  {
    return asArchive_([&] { return grz_().readRunBasenames(); });
  }

  GRZScoreTable GRZParquetFile::readScoreTable(GRZFile::ScoreLevel level)
  {
    if (level == GRZFile::ScoreLevel::TRANSITION) requireTransitionData_("Reading transition scores");
    return asArchive_([&] { return grz_().readScoreTable(level); });
  }

  void GRZParquetFile::writeScores(GRZFile::ScoreLevel level, const std::vector<GRZScoreRow>& rows)
  {
    if (level == GRZFile::ScoreLevel::TRANSITION) requireTransitionData_("Writing transition scores");
    asArchive_([&] { grz_().writeScores(level, rows); });
    // Set only after the write returns; a write that throws leaves pending_ as it was.
    pending_ = true;
  }

  std::vector<LevelContextInputRow> GRZParquetFile::readLevelContextData(InferenceLevel level, InferenceContext context)
  {
    return asArchive_([&] { return grz_().readLevelContextData(level, context); });
  }

  void GRZParquetFile::writeLevelContextResults(const std::vector<InferenceResults>& results)
  {
    asArchive_([&] {
      // Results are written in the vector's order, each one with an empty first argument.
      for (const auto& result : results) grz_().writeLevelContextResults("", result.level, result.context, result.rows);
    });
    pending_ = true;
  }

  std::vector<ResultTableExportRow> GRZParquetFile::readResultTableExportRows(const ResultTableExportFilterConfig& filter)
  {
    if (filter.transition_quantification) requireTransitionData_("Transition quantification");
    return asArchive_([&] { return grz_().readResultTableExportRows(filter); });
  }

  GlimraFeatureScoreTable GRZParquetFile::readGlimraFeatureScoreTable(const GlimraParquetExportConfig& config)
  {
    return asArchive_([&] { return grz_().readGlimraFeatureScoreTable(config); });
  }

  GlimraTransitionScoreTable GRZParquetFile::readGlimraTransitionScoreTable(const GlimraParquetExportConfig& config)
  {
    return asArchive_([&] { return grz_().readGlimraTransitionScoreTable(config); });
  }

  bool GRZParquetFile::hasTable(const std::string& table)
  {
    return asArchive_([&] { return grz_().hasTable(table); });
  }

  void GRZParquetFile::setCommitObserver(std::function<void(const std::string& table)> observer)
  {
    commit_observer_ = std::move(observer);
  }

  void GRZParquetFile::commitTo(const std::string& destination)
  {
    const fs::path source = GRZParquetTables::directoryPath(path_);
    const fs::path target = GRZParquetTables::directoryPath(destination);
    // Skipped only for an unchanged commit to the archive's own existing directory. A commit to
    // another destination always writes.
    if (!pending_ && target == source && fs::is_directory(target)) return;
    // A file at the target cannot be replaced by a folder.
    if (fs::exists(target) && !fs::is_directory(target))
    {
      throw Exception::FileNotWritable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, target.string(),
                                       "exists and is not a GRZPQ archive directory");
    }
    std::error_code error;
    // The error_code overload reports failure through error instead of throwing; that error is not
    // checked here.
    fs::create_directories(target.parent_path(), error);
    // Written beside the archive and swapped with it only when every table is written.
    AtomicOutput output(target.string(), AtomicOutput::Kind::FOLDER);
    // Tables are written into this staging folder, not into the target.
    const fs::path staging = output.temporaryPath();
    {
      SqliteDatabase db(working_path_, SqliteDatabase::Mode::READ_ONLY);
      const auto listed = GRZParquetTables::listTables(db);
      std::set<std::string> tables(listed.begin(), listed.end());
      // Unloaded transition tables are not in the working database, so they are added from the
      // source folder when their files exist there.
      if (!load_transition_data_)
      {
        for (const auto& table : transitionTables())
        {
          if (fs::exists(source / GRZParquetTables::fileName(table))) tables.insert(table);
        }
      }
      startProgress(0, static_cast<std::int64_t>(tables.size()), "Committing GRZPQ archive");
      std::int64_t done = 0;
      for (const auto& table : tables)
      {
        const std::string name = GRZParquetTables::fileName(table);
        const bool unloaded = !load_transition_data_ && transitionTables().count(table) > 0;
        // The library is never changed through this class, and unloaded tables cannot be: their
        // files go over unchanged (linked where possible).
        if ((unloaded || libraryTables().count(table) > 0) && opened_existing_ && fs::exists(source / name))
        {
          std::error_code link_error;
          // A hard link can fail, for example across file systems; copy_file is then used, and it
          // throws if it also fails.
          fs::create_hard_link(source / name, staging / name, link_error);
          if (link_error) fs::copy_file(source / name, staging / name);
        }
        else if (unloaded)
        {
          // Not loaded and absent from the archive: nothing to write.
        }
        else
        {
          GRZParquetTables::exportTable(db, table, (staging / name).string());
        }
        // Called for linked and skipped tables too, so the observer sees every table in the set.
        if (commit_observer_) commit_observer_(table);
        setProgress(++done);
      }
      // Reached only when every table succeeded. An exception before this line never gets to
      // commit().
      output.commit();
      endProgress();
    }
    // A commit to another destination leaves pending_ set, because the opened archive still lacks
    // the changes.
    if (target == source) pending_ = false;
  }
} // namespace Zelvor
