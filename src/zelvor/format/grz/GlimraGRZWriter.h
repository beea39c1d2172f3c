// Writes the results part of a GRZ file: runs and extracted features with their scores.
//
// A GRZ file is an SQLite database that starts as a copy of the prepared transition library
// (tables VERSION, GENE, PROTEIN, PEPTIDE, PRECURSOR, TRANSITION and their mappings) and holds:
//   RUN(ID, FILENAME)
//   FEATURE(ID, RUN_ID, PRECURSOR_ID, EXP_RT, EXP_IM, NORM_RT, DELTA_RT, LEFT_WIDTH, RIGHT_WIDTH)
//   FEATURE_MS1(FEATURE_ID, AREA_INTENSITY, APEX_INTENSITY, VAR_...)
//   FEATURE_MS2(FEATURE_ID, AREA_INTENSITY, TOTAL_AREA_INTENSITY, APEX_INTENSITY, TOTAL_MI, VAR_...)
//   FEATURE_TRANSITION(FEATURE_ID, TRANSITION_ID, AREA_INTENSITY, TOTAL_AREA_INTENSITY, APEX_INTENSITY, VAR_...)
//   WRITE_STATE(COMPLETE): one row, 0 while the run that writes the features goes on, 1 once it has
//     written them all (commit()). Readers refuse a file that is not complete (GRZFile); a file
//     without the table was written before it existed and is read as complete.
// and, once rescored or inferred, SCORE_MS1, SCORE_MS2, SCORE_TRANSITION, SCORE_PEPTIDE,
// SCORE_PROTEIN, SCORE_GENE, SCORE_IPF (see GRZFile.h) and, after peak-group rescoring of a file
// with two or more runs, the across-run alignment (one row per precursor and run other than the
// reference's, when a peak group of that run aligns; no table when none does; see
// AcrossRunAlignment.h):
//   FEATURE_MS2_ALIGNMENT_CANDIDATE(FEATURE_ID, REFERENCE_FEATURE_ID, PRECURSOR_ID, RUN_ID, DELTA_RT,
//     MAPPING_CONFIDENCE, ALIGNMENT_PEP)
// FEATURE_ID is the peak group aligned to REFERENCE_FEATURE_ID, the precursor's best rank-1 peak
// group of all runs; DELTA_RT is their NORM_RT difference (library scale); MAPPING_CONFIDENCE
// (0..1) the RT agreement; ALIGNMENT_PEP the probability that the aligned peak group is not the
// precursor's signal in its run.
//
// Score columns: a score named e.g. "xcorr_coelution" is stored as VAR_XCORR_COELUTION (upper
// case). Names may hold letters, digits and '_' only; columns are added on first use.
// Typical MS2 scores: VAR_XCORR_COELUTION, VAR_XCORR_SHAPE, VAR_LIBRARY_CORR, VAR_LIBRARY_RMSD,
// VAR_NORM_RT_SCORE, VAR_INTENSITY_SCORE, VAR_LOG_SN_SCORE; MS1: VAR_MS1_PPM_DIFF,
// VAR_MS1_ISOTOPE_CORRELATION; transitions: VAR_LOG_INTENSITY, VAR_XCORR_COELUTION, VAR_LOG_SN_SCORE.
#pragma once

#include <zelvor/format/grz/GRZRecords.h>
#include <zelvor/format/grz/GlimraResultWriter.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class SqliteDatabase;

  class GlimraGRZWriter : public GlimraResultWriter
  {
  public:
    // Whether the file keeps the record of its completion (WRITE_STATE): a GRZ file does; the
    // working database of a GRZPQ archive does not (the archive appears only whole, at its commit).
    enum class CompletionRecord
    {
      KEPT,
      NONE
    };

    // Creates `grz_path` as a copy of the library file with empty result tables, not complete
    // until a writer's commit(). The file appears under its name only when copied whole; an
    // existing file (and its -wal/-journal/-shm side files) is replaced.
    static void createFromLibrary(const std::string& library_path, const std::string& grz_path);

    // Opens an existing GRZ file for writing; result tables missing from it are created. With the
    // record kept, the file is not complete until commit().
    explicit GlimraGRZWriter(const std::string& grz_path, CompletionRecord record = CompletionRecord::KEPT);
    ~GlimraGRZWriter() override;
    GlimraGRZWriter(const GlimraGRZWriter&) = delete;
    GlimraGRZWriter& operator=(const GlimraGRZWriter&) = delete;

    // Adds a run and returns its identifier.
    std::int64_t addRun(const std::string& filename) override;
    // Adds a run under a given identifier (at least 1); IllegalArgument otherwise.
    void addRun(std::int64_t run_id, const std::string& filename) override;
    // Removes the features (and their scores) of a run, keeping the run itself.
    void clearRun(std::int64_t run_id) override;
    // Writes the features of a run in one transaction.
    void writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features) override;
    // The same from laid-out records: a level's score columns are those the slices' rows carry.
    void writeFeatureSlices(std::int64_t run_id, const std::vector<GRZFeatureSlice>& slices) override;
    // Every write above is already a transaction of its own: with the record kept, this one records
    // that the file is complete (the run's last write).
    void commit() override;

    // Creates the result tables (without VAR_ columns) if absent.
    static void createResultTables(SqliteDatabase& db);
    // "xcorr_coelution" -> "VAR_XCORR_COELUTION"; throws IllegalArgument for other characters.
    static std::string scoreColumnName(const std::string& score_name);

  private:
    void ensureScoreColumns_(const char* table, const std::vector<std::string>& columns);
    std::unique_ptr<SqliteDatabase> db_;
    CompletionRecord record_;
  };
} // namespace Zelvor
