// Reads and updates the results of a GRZ file (layout in GlimraGRZWriter.h): the feature
// scores for rescoring, the rescored levels, the inference rows and the export rows.
//
// Score tables written here:
//   SCORE_MS1 / SCORE_MS2(FEATURE_ID, SCORE, RANK, PVALUE, QVALUE, PEP)
//   SCORE_TRANSITION(FEATURE_ID, TRANSITION_ID, SCORE, RANK, PVALUE, QVALUE, PEP)
//   SCORE_PEPTIDE / SCORE_PROTEIN / SCORE_GENE(CONTEXT, RUN_ID, <PEPTIDE|PROTEIN|GENE>_ID, SCORE, PVALUE,
//     QVALUE, PEP) with CONTEXT 'global' (RUN_ID NULL), 'experiment-wide' or 'run-specific'.
#pragma once

#include <zelvor/format/grz/GRZRecords.h>
#include <zelvor/format/grz/GlimraFeatureScoreTable.h>
#include <zelvor/format/grz/GlimraParquetExportConfig.h>
#include <zelvor/format/grz/GlimraTransitionScoreTable.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Zelvor
{
  class SqliteDatabase;

  // Feature scores of one rescoring level.
  struct GRZScoreTable
  {
    std::vector<std::string> columns; // VAR_ column names
    std::vector<double> values;       // row-major, NaN for NULL
    std::vector<std::int64_t> feature_id;
    std::vector<std::int64_t> transition_id; // transition level only
    std::vector<std::int64_t> group;         // rows competing for rank 1
    std::vector<std::int64_t> precursor_id;
    std::vector<bool> decoy;
    // Peak-group levels: the run, the apex RT and the RT the calibration expected, of every row.
    std::vector<std::int64_t> run_id;
    std::vector<double> apex_rt;
    std::vector<double> expected_rt;
    // Peak-group levels: (run, precursor) pairs of the file without any peak group, by target and
    // decoy. Their evidence ranks below every row.
    std::size_t targets_without_rows = 0;
    std::size_t decoys_without_rows = 0;
    std::size_t rows() const { return feature_id.size(); }
  };

  struct GRZScoreRow
  {
    std::int64_t feature_id = 0;
    std::int64_t transition_id = 0;
    double score = 0.0;
    int rank = 1;
    double pvalue = 1.0;
    double qvalue = 1.0;
    double pep = 1.0;
  };

  class GRZFile
  {
  public:
    // Levels of the feature scores: MS1 scores, MS2 scores, MS1 and MS2 scores together (stored
    // as SCORE_MS2), transition scores.
    enum class ScoreLevel : int
    {
      MS1 = 0,
      MS2 = 1,
      MS1MS2 = 2,
      TRANSITION = 3
    };

    // Commits of a writable file: waiting until the disc holds them, or not (a working file that a
    // new run makes anew; a failed transaction is undone either way).
    enum class Commits
    {
      DURABLE,
      UNSYNCED
    };

    // Opens an existing GRZ file; throws FileNotFound, or ParseError when it is damaged, not SQLite or
    // not a complete GRZ result file (checkReadable).
    explicit GRZFile(const std::string& path, bool writable = true, Commits commits = Commits::DURABLE);
    // Throws ParseError naming the file when it has no RUN/FEATURE/PRECURSOR tables, or when the run
    // that wrote it did not finish (WRITE_STATE, see GlimraGRZWriter.h). A file without the record
    // of its completion was written before the record existed: it is read as complete.
    static void checkReadable(SqliteDatabase& db);
    ~GRZFile();
    GRZFile(const GRZFile&) = delete;
    GRZFile& operator=(const GRZFile&) = delete;

    const std::string& path() const { return path_; }

    // Run identifier to the base name of its file.
    std::map<std::int64_t, std::string> readRunBasenames();

    GRZScoreTable readScoreTable(ScoreLevel level);
    // Replaces the score table of the level in one transaction.
    void writeScores(ScoreLevel level, const std::vector<GRZScoreRow>& rows);

    // Best-ranked peak groups (SCORE_MS2, rank 1) mapped to peptides, proteins or genes (one row
    // per peptide and protein or gene, with the peptide and, for decoys, the target counterpart).
    // The run is set unless the context is global.
    std::vector<LevelContextInputRow> readLevelContextData(InferenceLevel level, InferenceContext context);
    // Replaces the rows of the level and context in one transaction. `label` is unused (kept for
    // callers that tag their results).
    void writeLevelContextResults(const std::string& label, InferenceLevel level, InferenceContext context,
                                  const std::vector<LevelContextResultRow>& rows);

    // Peptidoform inference evidence. Precursor rows: peak groups of rank 1 of target precursors
    // with their SCORE_MS2 PEP, the MS1 PEP when SCORE_MS1 exists, and the MS2 precursor PEP: the
    // mean SCORE_TRANSITION PEP of the peak group's precursor-ion transitions (none in a run
    // that shows no precursor ion, see runsWithoutPrecursorIons_). A precursor-ion
    // transition is one of the precursor whose product is the precursor itself: product charge
    // equal to the precursor's (or unset) and product m/z within PRECURSOR_ION_MZ_TOLERANCE of the
    // precursor m/z or one of its first three isotopes. Transition rows: the other identifying
    // transitions (TRANSITION.IDENTIFYING = 1) with their SCORE_TRANSITION PEP and the peptides of
    // TRANSITION_PEPTIDE_MAPPING; empty without transition scores. Alignment rows: from
    // FEATURE_MS2_ALIGNMENT_CANDIDATE (see GlimraGRZWriter.h) when present.
    std::vector<IPFPrecursorRow> readIPFPrecursorData();
    std::vector<IPFTransitionRow> readIPFTransitionData();
    std::vector<IPFAlignmentRow> readIPFAlignmentData();
    static constexpr double PRECURSOR_ION_MZ_TOLERANCE = 0.02;
    static constexpr double LIKELY_PEAK_GROUP_PEP = 0.5;
    static constexpr double CONFIDENT_PRECURSOR_ION_PEP = 0.5;
    static constexpr double MIN_PRECURSOR_ION_SHARE = 0.1;
    // Replaces SCORE_IPF(FEATURE_ID, PEPTIDE_ID, PRECURSOR_PEAKGROUP_PEP, QVALUE, PEP) in one transaction.
    void writeIPFResults(const std::string& label, const std::vector<IPFResultRow>& rows);

    // Rank-1 peak groups within the run-specific q-value cut and the filter's other limits. With
    // use_alignment, a run where a precursor has no such peak group gets the peak group aligned to
    // the precursor's passing reference (FEATURE_MS2_ALIGNMENT_CANDIDATE) when its alignment PEP is
    // at most max_alignment_pep. A run left without a row is named in a warning (once a file
    // object) with the step that removed its last peak groups.
    std::vector<ResultTableExportRow> readResultTableExportRows(const ResultTableExportFilterConfig& filter);
    // readResultTableExportRows in two steps. The draft holds what does not depend on the inferred
    // levels nor on SCORE_IPF (the passing peak groups, their peptides, proteins and genes, the
    // summed areas), so it may be read beside an inference on a connection of its own; it closes
    // every connection it opened before it returns. The rows are finished from it, once the
    // inference has written its results, on any connection to the file (the draft is used up).
    struct ExportRowsDraft;
    std::shared_ptr<ExportRowsDraft> readResultTableExportDraft(const ResultTableExportFilterConfig& filter);
    std::vector<ResultTableExportRow> finishResultTableExportRows(ExportRowsDraft& draft,
                                                                  const ResultTableExportFilterConfig& filter);

    // Feature-score tables of the Parquet export (columns in GlimraFeatureScoreTable.h and
    // GlimraTransitionScoreTable.h); decoys are left out when the configuration says so.
    GlimraFeatureScoreTable readGlimraFeatureScoreTable(const GlimraParquetExportConfig& config);
    GlimraTransitionScoreTable readGlimraTransitionScoreTable(const GlimraParquetExportConfig& config);

    bool hasTable(const std::string& table);

    // Rank-ordered peak groups of every run with their library-scale RT (FEATURE.NORM_RT) and
    // SCORE_MS2 rank, q-value and PEP; empty without SCORE_MS2.
    std::vector<AlignmentPeakGroup> readAlignmentPeakGroups();
    // Replaces FEATURE_MS2_ALIGNMENT_CANDIDATE with the rows in one transaction; no rows: no table.
    void writeAcrossRunAlignment(const std::vector<AlignedPeakGroup>& rows);

  private:
    // Transition identifiers of the precursor-ion transitions (see readIPFPrecursorData).
    std::unordered_set<std::int64_t> precursorIonTransitions_();
    // Per peak group the mean SCORE_TRANSITION PEP of its precursor-ion transitions; none for
    // the peak groups of runs that show no precursor ion (runsWithoutPrecursorIons_).
    std::unordered_map<std::int64_t, double> ms2PrecursorPeps_();
    // Runs whose MS2 spectra show no unfragmented precursor, which is no evidence against it:
    // fewer than MIN_PRECURSOR_ION_SHARE of their likely peak groups with precursor-ion transitions
    // (rank-1 targets with a peak-group PEP at most LIKELY_PEAK_GROUP_PEP and a `mean_pep`) have
    // confident precursor-ion evidence (`mean_pep` at most CONFIDENT_PRECURSOR_ION_PEP). Noise
    // gives some precursor-ion traces an area, but not that evidence across a run. A warning names
    // each.
    std::unordered_set<std::int64_t> runsWithoutPrecursorIons_(
      const std::unordered_map<std::int64_t, double>& mean_pep);
    // Decoy identifier to the identifier of its target, from (ID, name, DECOY) rows.
    static std::unordered_map<std::int64_t, std::int64_t> decoyCounterparts_(SqliteDatabase& db, const char* sql);
    // Decoy peptide -> the target peptide it was made from (through their precursors).
    static std::unordered_map<std::int64_t, std::int64_t> peptideCounterparts_(SqliteDatabase& db);

    std::string path_;
    std::unique_ptr<SqliteDatabase> db_;
    std::unordered_set<std::string> told_warnings_; // each warning of the export rows once a file
  };
} // namespace Zelvor
