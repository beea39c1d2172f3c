/*
 * Converts transition libraries between a Parquet table directory and an in-memory targeted
 * experiment, going through a temporary PQP (SQLite) database each way. Reading imports each
 * Parquet table that is present into a PQP in a temporary directory and lets TransitionPQPFile
 * parse it. Writing builds a PQP with TransitionPQPFile inside an atomic output folder and exports
 * each table present next to it. LIBRARY_TABLES fixes which tables move in both directions and in
 * what order.
 */
#include <zelvor/format/grzpq/TransitionParquetFile.h>

#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/format/grzpq/GRZParquetTables.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // Database table names. GRZParquetTables::fileName turns each into its file name, e.g.
    // "PRECURSOR_PEPTIDE_MAPPING" becomes "precursor_peptide_mapping.parquet". Only these tables
    // are imported or exported; any other Parquet file in the directory is ignored.
    const char* const LIBRARY_TABLES[] = {"VERSION",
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
  } // namespace

  void TransitionParquetFile::convertParquetToTargetedExperiment(const std::string& path,
                                                                 Glimra::LightTargetedExperiment& experiment,
                                                                 GlimraLibraryIDNormalizer::SourceIDMapping* mapping)
  {
    const fs::path dir(path);
    if (!fs::exists(dir)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    // A path that exists but is a file, or a directory lacking either of these two files, is
    // refused as not a library. The other nine tables are optional and are simply skipped when
    // absent.
    if (!fs::is_directory(dir) || !fs::exists(dir / "precursor.parquet") || !fs::exists(dir / "transition.parquet"))
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                  "not a Parquet transition library (a directory with precursor.parquet and "
                                  "transition.parquet)");
    }
    TempDir work;
    const std::string library = work.getPath() + "library.pqp";
    {
      // The database lives in this inner scope, so the SqliteDatabase object is gone before
      // TransitionPQPFile reads the same file below.
      SqliteDatabase db(library, SqliteDatabase::Mode::CREATE);
      for (const char* table : LIBRARY_TABLES)
      {
        const fs::path file = dir / GRZParquetTables::fileName(table);
        if (fs::exists(file)) GRZParquetTables::importTable(db, file.string(), table);
      }
    }
    TransitionPQPFile reader;
    reader.setLogType(ProgressLogger::NO_PROGRESS);
    reader.convertPQPToTargetedExperiment(library, experiment, false);
    // Without a mapping request the TRAML_ID maps are never queried.
    if (mapping == nullptr) return;

    // The result is built in a local object and moved into *mapping only at the end, so a throw
    // below leaves the caller's mapping untouched.
    GlimraLibraryIDNormalizer::SourceIDMapping local;
    for (const auto& [library_id, source_id] : TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(library, "PRECURSOR"))
    {
      // Precursors with an empty TRAML_ID get no entry in either direction.
      if (source_id.empty()) continue;
      local.library_to_source_precursor[library_id] = source_id;
      auto [it, inserted] = local.source_to_library_precursor.emplace(source_id, library_id);
      // A repeated TRAML_ID is accepted only with the same PRECURSOR.ID. With a different ID the
      // reverse lookup would be ambiguous, e.g. "p1" on IDs 3 and 7 throws.
      if (!inserted && it->second != library_id)
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Parquet library precursor TRAML_ID maps to multiple PRECURSOR.ID values",
                                      source_id);
      }
    }
    for (const auto& [library_id, source_id] : TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(library, "TRANSITION"))
    {
      // Transitions are mapped in one direction only, with no uniqueness check on TRAML_ID.
      if (!source_id.empty()) local.library_to_source_transition[library_id] = source_id;
    }
    *mapping = std::move(local);
  }

  void TransitionParquetFile::convertLightTargetedExperimentToParquet(
    const std::string& path, const Glimra::LightTargetedExperiment& experiment,
    const GlimraLibraryIDNormalizer::SourceIDMapping* mapping)
  {
    // Normalised so that parent_path() is the containing directory even when the input ends in
    // '/'.
    const fs::path target = GRZParquetTables::directoryPath(path);
    if (fs::exists(target) && !fs::is_directory(target))
    {
      throw Exception::FileNotWritable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, target.string(),
                                       "exists and is not a directory");
    }
    std::error_code error;
    // The error_code overload keeps an unwritable parent from throwing at this point; the same
    // `error` is reused for the removal below.
    fs::create_directories(target.parent_path(), error);
    // Everything is written under temporaryPath(), and only commit() places the folder at
    // `target`, matching the header's promise to replace a library only when complete.
    AtomicOutput output(target.string(), AtomicOutput::Kind::FOLDER);
    const fs::path staging = output.temporaryPath();
    // The library is built as a PQP inside the new folder (so that a failure names the output)
    // and exported from there table by table.
    const std::string library = (staging / ".library.pqp").string();
    TransitionPQPFile writer;
    writer.setLogType(ProgressLogger::NO_PROGRESS);
    writer.convertLightTargetedExperimentToPQP(library, experiment, mapping);
    {
      SqliteDatabase db(library, SqliteDatabase::Mode::READ_ONLY);
      for (const char* table : LIBRARY_TABLES)
      {
        // Tables the PQP writer did not create are skipped rather than exported empty.
        if (db.tableExists(table))
          GRZParquetTables::exportTable(db, table, (staging / GRZParquetTables::fileName(table)).string());
      }
    }
    // The helper PQP is removed before commit so it is not published with the tables; a failed
    // removal is ignored.
    fs::remove(library, error);
    output.commit();
  }
} // namespace Zelvor
