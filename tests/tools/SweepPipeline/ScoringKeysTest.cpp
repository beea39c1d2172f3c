// The scoring switches reach the working file: a switched-off score leaves no column in the GRZ
// file or the GRZPQ archive (read by sqlite3 and pyarrow), and the elution-model flag adds its
// column.
#include "SimulatedRunPair.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(SweepPipelineScoring, SwitchesDecideTheWorkingFilesColumns)
{
  // Built once on the first pass and shared by every case; only run `a` and its library are used.
  static const SweepPipelineTest::SimulatedRunPair data(29, 600);
  ZelvorTest::ScratchDir dir;
  // Each score switch is this prefix plus a name, e.g. s + "use_mi_score" gives
  // "-TargetedDataExtraction:Scoring:Scores:use_mi_score".
  const std::string s = "-TargetedDataExtraction:Scoring:Scores:";
  struct Case
  {
    std::string name, format;
    // In these cases a column of a score switched off is listed with '-', and a column kept or
    // added with '+'.
    std::vector<std::string> options, expected;
  };
  const std::vector<Case> cases = {
    {"default", "sqlite", {}, {"+VAR_MI_SCORE", "+VAR_MS1_MI_SCORE", "+VAR_ISOTOPE_CORRELATION", "+VAR_MS1_PPM_DIFF",
                               "-VAR_ELUTION_MODEL_FIT_SCORE", "-VAR_WIDTH_AT_50", "-VAR_TOTAL_MI_SCORE"}},
    {"switched", "sqlite",
     {s + "use_mi_score", "false", s + "use_library_score", "false", "-TargetedDataExtraction:use_elution_model_score",
      "-TargetedDataExtraction:Scoring:TransitionGroupPicker:compute_peak_shape_metrics", "true"},
     {"-VAR_MI_SCORE", "-VAR_MI_SCORE_WEIGHTED", "-VAR_LIBRARY_CORR", "-VAR_LIBRARY_DOTPROD", "+VAR_MS1_MI_SCORE",
      "+VAR_ELUTION_MODEL_FIT_SCORE", "+VAR_WIDTH_AT_50", "+VAR_TAILING_FACTOR"}},
    {"archive", "parquet", {s + "use_ms1_mi", "false", s + "use_dia_scores", "false", s + "use_total_mi_score", "true"},
     {"-VAR_MS1_MI_SCORE", "-VAR_MASSDEV_SCORE", "-VAR_ISOTOPE_OVERLAP", "+VAR_MI_SCORE", "+VAR_TOTAL_MI_SCORE"}},
  };
  for (const auto& c : cases)
  {
    const fs::path out = dir / c.name;
    // Intermediates are kept so the working file is still there after the run for the column
    // check.
    std::vector<std::string> args = {"-in", data.a.string(), "-tr", data.library.string(), "-out_dir", out.string(),
                                     "-workflow:keep_intermediate_files", "true", "-workflow:working_format", c.format,
                                     "-test"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = SweepPipelineTest::runSweepPipeline(args);
    // ASSERT ends the whole test here, so later cases do not run after a failing one.
    ASSERT_EQ(r.exit_code, 0) << c.name << r.out << r.err;
    // The file name follows the format: "sqlite" gives workflow.grz, while "parquet" gives
    // workflow.grzpq.
    const fs::path working =
      out / "SweepPipeline_intermediates" / (c.format == "sqlite" ? "workflow.grz" : "workflow.grzpq");
    std::vector<std::string> check = {working.string()};
    // The checker gets the working file first, then the signed column names.
    check.insert(check.end(), c.expected.begin(), c.expected.end());
    const auto columns = ZelvorTest::runPythonCheck("check_score_columns.py", check);
    EXPECT_EQ(columns.exit_code, 0) << c.name << ": " << columns.out << columns.err;
  }
}
