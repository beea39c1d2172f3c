// Shared helpers of the DIA result programs: labels, names, the 1% FDR summary and the export filter.
#include <zelvor_cli/GlimraResultHelpers.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Zelvor;

TEST(GlimraResultHelpers, NamesAndLabels)
{
  // rescoreLevelNames must list exactly these four names in this order; any extra, missing or
  // reordered entry fails the comparison.
  EXPECT_EQ(rescoreLevelNames(), (std::vector<std::string>{"ms1", "ms2", "ms1ms2", "transition"}));
  EXPECT_EQ(inferenceTaskLabel({InferenceTaskKind::Peptidoform}), "peptidoform inference");
  EXPECT_EQ(inferenceTaskLabel({InferenceTaskKind::LevelContext, InferenceLevel::Peptide, InferenceContext::Global}), "peptide inference in 'global' context");
  EXPECT_EQ(inferenceTaskLabel({InferenceTaskKind::LevelContext, InferenceLevel::Protein, InferenceContext::ExperimentWide}), "protein inference in 'experiment-wide' context");
  EXPECT_EQ(inferenceTaskLabel({InferenceTaskKind::LevelContext, InferenceLevel::Gene, InferenceContext::RunSpecific}), "gene inference in 'run-specific' context");
  // Level 5 and context 7 are outside the enums' named values; the label keeps its fixed words and
  // leaves both names empty rather than throwing.
  EXPECT_EQ(inferenceTaskLabel({InferenceTaskKind::LevelContext, static_cast<InferenceLevel>(5), static_cast<InferenceContext>(7)}), " inference in '' context");
  // Levels 0 to 3 have their own plural, while 4 and -1 both fall back to "targets", so the
  // fallback is checked just above and just below the named range.
  const std::vector<std::pair<int, std::string>> plurals = {
    {0, "peptidoforms"}, {1, "peptides"}, {2, "proteins"}, {3, "genes"}, {4, "targets"}, {-1, "targets"}};
  for (const auto& [level, name] : plurals) EXPECT_EQ(levelPluralName(level), name);
  // Unlike levelPluralName, level 4 gives an empty name rather than a fallback word, and level 0
  // is "precursor" here, not "peptidoforms".
  const std::vector<std::pair<int, std::string>> matrices = {
    {0, "precursor"}, {1, "peptide"}, {2, "protein"}, {3, "gene"}, {4, ""}};
  for (const auto& [level, name] : matrices) EXPECT_EQ(matrixLevelName(level), name);
  EXPECT_EQ(exportTaskLabel({ExportKind::FeatureScores, PRECURSOR_LEVEL}), "feature parquet export");
  EXPECT_EQ(exportTaskLabel({ExportKind::Results, PRECURSOR_LEVEL}), "results export");
  // Matrix level 2 puts "protein" in the label, the same word matrixLevelName returns for 2.
  EXPECT_EQ(exportTaskLabel({ExportKind::Matrix, static_cast<GlimraMatrixLevel>(2)}), "protein matrix export");
}

TEST(GlimraResultHelpers, FdrSummaryLines)
{
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  // Runs 1..3; id 9 is a decoy; id 8 has no input row.
  std::vector<LevelContextInputRow> input;
  // Each of runs 1 to 3 gets target rows for ids 1 and 2 and a decoy row for id 9.
  for (std::int64_t run : {1, 2, 3})
  {
    for (std::int64_t id : {1, 2, 9}) input.push_back({run, id, id == 9, 0.0});
  }
  // Builds a result row with only run, id and q-value set; every other field keeps its default.
  auto result = [](std::optional<std::int64_t> run, std::int64_t id, double q) {
    LevelContextResultRow row;
    row.run_id = run;
    row.id = id;
    row.qvalue = q;
    return row;
  };
  // At the 1% cut, which includes 0.01: run 1 keeps id 1 (0.01) and drops id 2 (0.011); run 2
  // drops the NaN and keeps id 2; run 3 keeps id 1 and drops decoy 9, id 8 (no input row) and id 2
  // at infinity. That gives a total of 3, one per run.
  const std::vector<LevelContextResultRow> results = {
    result(1, 1, 0.01), result(1, 2, 0.011), result(2, 1, NaN), result(2, 2, 0.0), result(3, 1, 0.001),
    result(3, 9, 0.0),  result(3, 8, 0.0),   result(3, 2, std::numeric_limits<double>::infinity())};
  // Run 3 has no name here, so its line falls back to "RUN_ID 3".
  const std::map<std::int64_t, std::string> names = {{1, "a.mzML"}, {2, "b.mzML"}};

  std::ostringstream out;
  logFdrCounts_(input, results, InferenceLevel::Peptide, InferenceContext::RunSpecific, names, out);
  // The total line comes first, then one line per run, here in run order 1, 2, 3.
  EXPECT_EQ(out.str(), "peptides at 1% FDR across all runs: 3\na.mzML: 1 peptides\nb.mzML: 1 peptides\nRUN_ID 3: 1 peptides\n");

  // Only one counted run: just its line.
  std::ostringstream one;
  // With a single run counted, the across-runs total is left out and only that run's line is
  // written.
  logFdrCounts_(input, {result(2, 2, 0.0)}, InferenceLevel::Protein, InferenceContext::RunSpecific, names, one);
  EXPECT_EQ(one.str(), "b.mzML: 1 proteins\n");
  // Nothing passes: only the total line.
  std::ostringstream none;
  // Nothing passes (0.5 is above 0.01), so no run lines appear, but the total is still written
  // with 0.
  logFdrCounts_(input, {result(2, 2, 0.5)}, InferenceLevel::Gene, InferenceContext::RunSpecific, names, none);
  EXPECT_EQ(none.str(), "genes at 1% FDR across all runs: 0\n");

  // Global: keys without a run.
  std::ostringstream global;
  // In the global context the rows carry no run id, so the line drops "across all runs" and no run
  // lines follow; id 2 is a decoy, which leaves 1.
  logFdrCounts_({{std::nullopt, 1, false, 0.0}, {std::nullopt, 2, true, 0.0}},
                {result(std::nullopt, 1, 0.005), result(std::nullopt, 2, 0.0)}, InferenceLevel::Protein,
                InferenceContext::Global, {}, global);
  EXPECT_EQ(global.str(), "proteins at 1% FDR: 1\n");
  // An entity with several input rows is what its last row says.
  auto entity = [](std::int64_t id, bool decoy) {
    LevelContextInputRow row;
    row.id = id;
    row.decoy = decoy;
    return row;
  };
  std::ostringstream repeated;
  // Id 3's last row says target and id 4's last row says decoy, so only id 3 counts.
  logFdrCounts_({entity(3, true), entity(4, false), entity(3, false), entity(4, true)},
                {result(std::nullopt, 3, 0.0), result(std::nullopt, 4, 0.0)}, InferenceLevel::Protein,
                InferenceContext::Global, {}, repeated);
  EXPECT_EQ(repeated.str(), "proteins at 1% FDR: 1\n");
}

TEST(GlimraResultHelpers, ExportFilterFromParameters)
{
  Param p;
  const std::string s = "Export:results:";
  p.setValue(s + "ipf", "disable");
  p.setValue(s + "transition_quantification", "false");
  p.setValue(s + "max_transition_pep", 0.5);
  p.setValue(s + "ipf_max_peptidoform_pep", 0.3);
  p.setValue(s + "max_rs_peakgroup_qvalue", 0.2);
  p.setValue(s + "use_peptide_scores", "false");
  p.setValue(s + "max_global_peptide_qvalue", 0.02);
  p.setValue(s + "use_protein_scores", "true");
  p.setValue(s + "max_global_protein_qvalue", 0.03);
  p.setValue(s + "use_gene_scores", "true");
  p.setValue(s + "max_global_gene_qvalue", 0.04);
  p.setValue(s + "use_alignment", "true");
  p.setValue(s + "max_alignment_pep", 0.6);
  p.setValue(s + "exclude_decoys", "false");
  // The prefix is given without its trailing colon; each number set above is distinct, so a key
  // read into the wrong field would show.
  const ResultTableExportFilterConfig f = getExportFilterConfig_(p, "Export:results");
  EXPECT_EQ(f.ipf_representation, IpfRepresentation::Disable);
  EXPECT_FALSE(f.transition_quantification);
  EXPECT_DOUBLE_EQ(f.max_transition_pep, 0.5);
  EXPECT_DOUBLE_EQ(f.ipf_max_peptidoform_pep, 0.3);
  EXPECT_DOUBLE_EQ(f.max_rs_peakgroup_qvalue, 0.2);
  EXPECT_FALSE(f.use_peptide_scores);
  EXPECT_DOUBLE_EQ(f.max_global_peptide_qvalue, 0.02);
  EXPECT_TRUE(f.use_protein_scores);
  EXPECT_DOUBLE_EQ(f.max_global_protein_qvalue, 0.03);
  EXPECT_TRUE(f.use_gene_scores);
  EXPECT_DOUBLE_EQ(f.max_global_gene_qvalue, 0.04);
  EXPECT_TRUE(f.use_alignment);
  EXPECT_DOUBLE_EQ(f.max_alignment_pep, 0.6);
  EXPECT_FALSE(f.exclude_decoys);
  // A yes/no setting is "true" or "false"; any other text is refused, not read as no.
  for (const char* text : {"TRUE", "yes", "1", ""})
  {
    // Each case copies the otherwise valid set and spoils one switch, so the throw can only come
    // from that value.
    Param wrong = p;
    wrong.setValue(s + "use_peptide_scores", text);
    EXPECT_THROW(getExportFilterConfig_(wrong, "Export:results"), Exception::InvalidParameter) << text;
  }
  p.setValue(s + "ipf", "augmented");
  EXPECT_EQ(getExportFilterConfig_(p, "Export:results").ipf_representation, IpfRepresentation::Augmented);
  // Unlike the yes/no settings, an unknown ipf text is not refused; it falls back to Peptidoform.
  p.setValue(s + "ipf", "other");
  EXPECT_EQ(getExportFilterConfig_(p, "Export:results").ipf_representation, IpfRepresentation::Peptidoform);
}
