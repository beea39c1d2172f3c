// A GRZPQ archive: the Parquet form of a GRZ result file. The archive is a directory
// ("….grzpq") with one Parquet file per table; it mirrors the GRZ tables (GlimraGRZWriter.h,
// GRZFile.h) column for column, file names in lower case, INT columns as int64, REAL as double,
// TEXT as string, every column nullable, each file marked with the key-value metadata
// "zelvor.grzpq.version" = "1" and "zelvor.grzpq.table" = the table name:
//   Library (from the prepared PQP library):
//     version.parquet(ID)
//     gene.parquet(ID, GENE_NAME, DECOY)
//     protein.parquet(ID, PROTEIN_ACCESSION, DECOY)
//     peptide.parquet(ID, UNMODIFIED_SEQUENCE, MODIFIED_SEQUENCE, DECOY)
//     precursor.parquet(ID, TRAML_ID, GROUP_LABEL, PRECURSOR_MZ, CHARGE, LIBRARY_INTENSITY,
//                       LIBRARY_RT, LIBRARY_DRIFT_TIME, DECOY)
//     transition.parquet(ID, TRAML_ID, PRODUCT_MZ, CHARGE, TYPE, ANNOTATION, ORDINAL, DETECTING,
//                        IDENTIFYING, QUANTIFYING, LIBRARY_INTENSITY, DECOY)
//     peptide_gene_mapping.parquet(PEPTIDE_ID, GENE_ID)
//     peptide_protein_mapping.parquet(PEPTIDE_ID, PROTEIN_ID)
//     precursor_peptide_mapping.parquet(PRECURSOR_ID, PEPTIDE_ID)
//     transition_precursor_mapping.parquet(TRANSITION_ID, PRECURSOR_ID)
//     transition_peptide_mapping.parquet(TRANSITION_ID, PEPTIDE_ID)
//   Results:
//     run.parquet(ID, FILENAME)
//     feature.parquet(ID, RUN_ID, PRECURSOR_ID, EXP_RT, EXP_IM, NORM_RT, DELTA_RT, LEFT_WIDTH, RIGHT_WIDTH)
//     feature_ms1.parquet(FEATURE_ID, AREA_INTENSITY, APEX_INTENSITY, VAR_...)
//     feature_ms2.parquet(FEATURE_ID, AREA_INTENSITY, TOTAL_AREA_INTENSITY, APEX_INTENSITY, TOTAL_MI, VAR_...)
//     feature_transition.parquet(FEATURE_ID, TRANSITION_ID, AREA_INTENSITY, TOTAL_AREA_INTENSITY,
//                                APEX_INTENSITY, VAR_...)
//   Once rescored or inferred:
//     score_ms1.parquet, score_ms2.parquet(FEATURE_ID, SCORE, RANK, PVALUE, QVALUE, PEP)
//     score_transition.parquet(FEATURE_ID, TRANSITION_ID, SCORE, RANK, PVALUE, QVALUE, PEP)
//     score_peptide.parquet, score_protein.parquet, score_gene.parquet
//       (CONTEXT, RUN_ID, PEPTIDE_ID | PROTEIN_ID | GENE_ID, SCORE, PVALUE, QVALUE, PEP)
//     score_ipf.parquet(FEATURE_ID, PEPTIDE_ID, PRECURSOR_PEAKGROUP_PEP, QVALUE, PEP)
// VAR_ columns are double feature scores (see GlimraGRZWriter.h for their names).
//
// Opening loads the archive into a private working database in a hidden folder beside the
// archive (".<archive>.zelvor-work-<pid>-…", removed with the object; one left by a killed process
// is removed by the next opening; the system's temporary folder where the archive's may not be
// written); all reads and writes go to it, so reads see pending (uncommitted) results. commit() writes every
// table into a new sibling directory and then swaps it with the archive by rename; a failed
// commit removes the new directory and leaves the archive as it was (and the pending results
// in the working database, so the commit can be tried again). Results not committed are
// dropped when the object is destroyed.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class TempDir;

  class GRZParquetFile : public ProgressLogger
  {
  public:
    // The result rows of one level-and-context inference task.
    struct InferenceResults
    {
      InferenceLevel level = InferenceLevel::Peptide;
      InferenceContext context = InferenceContext::Global;
      std::vector<LevelContextResultRow> rows;
    };

    // Opens an existing archive. With `load_transition_data` false the transition-level tables
    // (FEATURE_TRANSITION, SCORE_TRANSITION) are not loaded: they are kept unchanged on commit
    // and reading or writing transition scores throws Precondition.
    // Throws FileNotFound, or ParseError when it is no directory with run.parquet and feature.parquet
    // or a table file is damaged.
    explicit GRZParquetFile(const std::string& archive_path, bool load_transition_data = true);
    // The same, for an archive written from `library` (the prepared library of a workflow):
    // throws InvalidValue when its precursors and transitions do not match the library's
    // (e.g. a kept archive from an earlier run with another library).
    GRZParquetFile(const std::string& archive_path, const Glimra::LightTargetedExperiment& library,
                   bool load_transition_data);
    // A new archive from a prepared PQP library, with empty result tables. Nothing is written
    // under `archive_path` before commit(); an existing archive there is replaced by it.
    static std::unique_ptr<GRZParquetFile> createFromLibrary(const std::string& library_path,
                                                            const std::string& archive_path);
    ~GRZParquetFile() override;
    GRZParquetFile(const GRZParquetFile&) = delete;
    GRZParquetFile& operator=(const GRZParquetFile&) = delete;

    const std::string& path() const { return path_; }
    // The working database (a GRZ file) that holds the archive's tables and pending changes.
    const std::string& workingPath() const { return working_path_; }
    bool hasPendingChanges() const { return pending_; }
    // Marks the working database as changed by a writer that works on workingPath().
    void markChanged() { pending_ = true; }

    // The reads and writes of GRZFile, on the pending state.
    std::map<std::int64_t, std::string> readRunBasenames();
    GRZScoreTable readScoreTable(GRZFile::ScoreLevel level);
    void writeScores(GRZFile::ScoreLevel level, const std::vector<GRZScoreRow>& rows);
    std::vector<LevelContextInputRow> readLevelContextData(InferenceLevel level, InferenceContext context);
    // Stores the results of all tasks (each replaces the rows of its level and context).
    void writeLevelContextResults(const std::vector<InferenceResults>& results);
    std::vector<ResultTableExportRow> readResultTableExportRows(const ResultTableExportFilterConfig& filter);
    GlimraFeatureScoreTable readGlimraFeatureScoreTable(const GlimraParquetExportConfig& config);
    // Empty (no rows) when transition data was not loaded.
    GlimraTransitionScoreTable readGlimraTransitionScoreTable(const GlimraParquetExportConfig& config);
    bool hasTable(const std::string& table);

    // Writes the pending state as the archive (see above). Does nothing when the archive exists
    // and nothing changed since it was opened or last committed.
    void commit() { commitTo(path_); }
    // The same as a new archive at `destination` (replacing one there whole); the archive opened
    // stays as it was, and the tables not changed go over from it (linked where possible).
    void commitTo(const std::string& destination);
    // Called after each table file of a commit is written (progress, tests).
    void setCommitObserver(std::function<void(const std::string& table)> observer);

  private:
    struct NewArchive
    {
    };
    GRZParquetFile(NewArchive, const std::string& archive_path);
    void requireTransitionData_(const char* what) const;
    GRZFile& grz_();
    // Runs a call on the working database: a fault of its content (a ParseError naming it) is the
    // archive's, and names the archive.
    template <class Call> auto asArchive_(Call&& call) -> decltype(call());

    std::string path_;
    std::unique_ptr<TempDir> work_dir_;
    std::string working_path_;
    std::unique_ptr<GRZFile> file_;
    bool load_transition_data_ = true;
    bool pending_ = false;
    bool opened_existing_ = false; // loaded from the archive (not a new one from a library)
    std::function<void(const std::string&)> commit_observer_;
  };
} // namespace Zelvor
