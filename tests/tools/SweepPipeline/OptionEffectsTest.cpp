// Options of the DIA workflow that must do what their texts say, on one small simulated run: the
// picker's integration settings change the written areas, settings no run can meet are refused
// with the key named, the peak-quality filter leaves the error statistics all peak groups, score
// switches follow the extraction they need unless given, and split input refuses whole runs in
// every tool that takes it.
#include "SimulatedRunPair.h"
#include "SplitRun.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace
{
  // One run (8 windows), also with ion mobility and as a diaPASEF .d folder, and copies of each
  // under a second name (made once).
  struct Runs
  {
    ZelvorTest::ScratchDir dir;
    fs::path run, library, run_copy, im_run, im_library, im_copy, d_run, d_copy;
    Runs()
    {
      run = dir / "run.mzML";
      library = dir / "library.tsv";
      im_run = dir / "im.mzML";
      im_library = dir / "im_library.tsv";
      d_run = dir / "im.d";
      simulate(run, library, {});
      simulate(im_run, im_library, {"-im", "-out_d", d_run.string()});
      run_copy = dir / "run2.mzML";
      im_copy = dir / "im2.mzML";
      d_copy = dir / "im2.d";
      fs::copy_file(run, run_copy);
      fs::copy_file(im_run, im_copy);
      fs::copy(d_run, d_copy, fs::copy_options::recursive);
    }

    void simulate(const fs::path& mzml, const fs::path& tsv, std::vector<std::string> extra)
    {
      std::vector<std::string> args{ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", mzml.string(),
                                    "-out_tsv", tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-windows",
                                    "8", "-gradient", "600", "-transitions", "1200", "-seed", "3"};
      args.insert(args.end(), extra.begin(), extra.end());
      const auto r = ZelvorTest::run(args);
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
  };

  const Runs& runs()
  {
    static Runs r;
    return r;
  }

  // SweepPipeline on the run with `extra`; the working file is kept at <out>/SweepPipeline_intermediates.
  ZelvorTest::ProcessResult pipeline(const fs::path& out, const std::vector<std::string>& extra)
  {
    std::vector<std::string> args{"-in", runs().run.string(), "-tr", runs().library.string(), "-out_dir", out.string(),
                                  "-workflow:keep_intermediate_files", "true", "-threads", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return SweepPipelineTest::runSweepPipeline(args);
  }

  fs::path workingFile(const fs::path& out) { return out / "SweepPipeline_intermediates" / "workflow.grz"; }

  const std::string PICKER = "-TargetedDataExtraction:Scoring:TransitionGroupPicker:";
} // namespace

TEST(SweepPipelineOptionEffects, PickerIntegrationSettingsChangeTheWrittenAreas)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(pipeline(dir / "base", {}).exit_code, 0);
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    std::string expected; // compare_written_areas.py's expectation against the defaults
  };
  const std::vector<Case> cases = {
    {"defaults again", {}, "same"},
    {"smoothed trace", {PICKER + "peak_integration", "smoothed"}, "differ"},
    {"background of the border points", {PICKER + "background_subtraction", "original"}, "below"},
    {"background under the border line", {PICKER + "background_subtraction", "exact"}, "below"},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    const fs::path out = dir / ("case" + std::to_string(n++));
    const auto r = pipeline(out, c.args);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
    const auto check = ZelvorTest::runPythonCheck(
      "compare_written_areas.py", {workingFile(dir / "base").string(), workingFile(out).string(), c.expected});
    EXPECT_EQ(check.exit_code, 0) << c.name << "\n" << check.out << check.err;
  }
}

TEST(SweepPipelineOptionEffects, SettingsNoRunCanMeetAreRefusedNamingTheKey)
{
  ZelvorTest::ScratchDir dir;
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string named; // in the error output
  };
  const std::string decoys = "-PeptideQueryParameters:DecoyGenerator:min_decoy_fraction";
  const std::vector<Case> cases = {
    {"decoy fraction above one", {decoys, "1.6"}, 6, "min_decoy_fraction"},
    {"negative decoy fraction", {decoys, "-0.1"}, 6, "min_decoy_fraction"},
    {"a decoy fraction within range", {decoys, "0.9"}, 0, ""},
    {"more calibrants than the run holds", {"-TargetedDataExtraction:Calibration:min_calibrants", "500"}, 6,
     "Calibration:min_calibrants (500)"},
    {"peak quality no peak group can reach", {PICKER + "compute_peak_quality", "true", PICKER + "minimal_quality", "0.5"},
     6, "minimal_quality (0.5)"},
    {"peak quality that keeps every group", {PICKER + "compute_peak_quality", "true", PICKER + "minimal_quality", "-10000"},
     0, ""},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    const auto r = pipeline(dir / ("case" + std::to_string(n++)), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
    if (!c.named.empty()) EXPECT_NE((r.out + r.err).find(c.named), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

// The peak-group quality filter at its defaults and stricter: the error statistics see every
// peak group (decoys lack peaks as absent peptides do, so a cut when picking left none), and the
// exported rows, targets and decoys alike, only those of at least minimal_quality.
TEST(SweepPipelineOptionEffects, PeakQualityFilterComesAfterTheErrorStatistics)
{
  ZelvorTest::ScratchDir dir;
  int n = 0;
  for (const std::string minimal : {"-1.5", "-0.5"})
  {
    const fs::path out = dir / ("case" + std::to_string(n++));
    std::vector<std::string> args{PICKER + "compute_peak_quality", "true", "-Export:results:exclude_decoys", "false"};
    if (minimal != "-1.5") args.insert(args.end(), {PICKER + "minimal_quality", minimal});
    const auto r = pipeline(out, args);
    ASSERT_EQ(r.exit_code, 0) << minimal << "\n" << r.out << r.err;
    const auto check = ZelvorTest::runPythonCheck(
      "check_peak_quality_filter.py", {workingFile(out).string(), (out / "run.results.tsv").string(), minimal});
    EXPECT_EQ(check.exit_code, 0) << minimal << "\n" << check.out << check.err;
  }
}

TEST(SweepPipelineOptionEffects, ScoreSwitchesFollowTheirExtractionUnlessGiven)
{
  ZelvorTest::ScratchDir dir;
  struct Case
  {
    std::string score_switch, column; // the switch and an MS1 score column it keeps
    std::string enable_ms1, value;
    bool scored; // the column written
  };
  const std::vector<Case> cases = {
    {"use_ms1_correlation", "VAR_MS1_XCORR_SHAPE", "true", "auto", true},
    {"use_ms1_correlation", "VAR_MS1_XCORR_SHAPE", "true", "false", false},
    {"use_ms1_correlation", "VAR_MS1_XCORR_SHAPE", "true", "true", true},
    {"use_ms1_correlation", "VAR_MS1_XCORR_SHAPE", "false", "auto", false},
    {"use_ms1_correlation", "VAR_MS1_XCORR_SHAPE", "false", "true", false},
    {"use_ms1_fullscan", "VAR_MS1_PPM_DIFF", "true", "auto", true},
    {"use_ms1_fullscan", "VAR_MS1_PPM_DIFF", "true", "false", false},
    {"use_ms1_fullscan", "VAR_MS1_PPM_DIFF", "false", "auto", false},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    const std::string name = "enable_ms1 " + c.enable_ms1 + ", " + c.score_switch + " " + c.value;
    const fs::path out = dir / ("case" + std::to_string(n++));
    const auto r = pipeline(out, {"-TargetedDataExtraction:enable_ms1", c.enable_ms1,
                                  "-TargetedDataExtraction:Scoring:Scores:" + c.score_switch, c.value});
    ASSERT_EQ(r.exit_code, 0) << name << "\n" << r.out << r.err;
    // The column's filled rows (0 without the column).
    const auto scored = SweepPipelineTest::sqliteCount(
      workingFile(out),
      "'SELECT COUNT(' + sys.argv[2] + ') FROM FEATURE_MS1' if sys.argv[2] in "
      "[r[1] for r in con.execute('PRAGMA table_info(FEATURE_MS1)')] else 'SELECT 0'",
      c.column);
    EXPECT_EQ(scored > 0, c.scored) << name << ": " << scored;
  }
}

// The elution-model flag adds its score, and the rescoring takes it as a feature: the learned
// scores of the peak groups change.
TEST(SweepPipelineOptionEffects, ElutionModelScoreIsARescoringFeature)
{
  ZelvorTest::ScratchDir dir;
  const std::string query = "'SELECT CAST(SUM(SCORE) * 1e6 AS INTEGER) FROM SCORE_MS2'";
  long long sums[2] = {};
  for (int on = 0; on < 2; ++on)
  {
    const fs::path out = dir / (on ? "on" : "off");
    const auto r = pipeline(out, on ? std::vector<std::string>{"-TargetedDataExtraction:use_elution_model_score"}
                                    : std::vector<std::string>{});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(SweepPipelineTest::sqliteCount(workingFile(out),
                                             "'SELECT COUNT(*) FROM pragma_table_info(\"FEATURE_MS2\") WHERE name = "
                                             "\"VAR_ELUTION_MODEL_FIT_SCORE\"'"),
              on);
    sums[on] = SweepPipelineTest::sqliteCount(workingFile(out), query);
  }
  EXPECT_NE(sums[0], sums[1]);
}

// TargetedDataExtraction:ms1_isotopes: 0 extracts no MS1 trace; the isotopes past the
// monoisotopic one change the peak groups and their MS1 scores only where the picker reads the
// precursor traces or the MS1 isotope scores come from the traces instead of the apex spectra.
TEST(SweepPipelineOptionEffects, Ms1IsotopesActWhereTheirTextSays)
{
  ZelvorTest::ScratchDir dir;
  // The peak groups with their MS1 rows in one text (identifiers left out), read by Python's sqlite3.
  const auto written = [](const fs::path& out) {
    const auto r = ZelvorTest::run({ZelvorTest::python().string(), "-c",
                                    "import sqlite3, sys\n"
                                    "con = sqlite3.connect(sys.argv[1])\n"
                                    "rows = con.execute('SELECT f.PRECURSOR_ID, f.EXP_RT, f.LEFT_WIDTH, f.RIGHT_WIDTH, "
                                    "m.* FROM FEATURE f LEFT JOIN FEATURE_MS1 m ON m.FEATURE_ID = f.ID').fetchall()\n"
                                    "named = [d[0] for d in con.execute('SELECT * FROM FEATURE_MS1 LIMIT 0').description]\n"
                                    "skip = 4 + named.index('FEATURE_ID')\n"
                                    "print(sorted((tuple(round(v, 6) if isinstance(v, float) else v for i, v in "
                                    "enumerate(row) if i != skip) for row in rows), key=repr))\n",
                                    workingFile(out).string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    std::string isotopes; // compared with 3, the default
    bool differs;
  };
  const std::string nr_isotopes = "-TargetedDataExtraction:Scoring:DIAScoring:dia_nr_isotopes";
  const std::vector<Case> cases = {
    {"no MS1 trace", {}, "0", true},
    {"the monoisotopic trace alone", {}, "1", false},
    {"six isotopes", {}, "6", false},
    {"picker reading precursor traces, the monoisotopic trace alone", {PICKER + "use_precursors", "true"}, "1", true},
    {"isotope scores from the traces, the monoisotopic trace alone", {nr_isotopes, "0"}, "1", true},
  };
  std::map<std::vector<std::string>, std::string> with_three;
  int n = 0;
  for (const auto& c : cases)
  {
    if (!with_three.count(c.args))
    {
      const fs::path out = dir / ("three" + std::to_string(n++));
      const auto r = pipeline(out, c.args);
      ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
      with_three[c.args] = written(out);
    }
    const fs::path out = dir / ("case" + std::to_string(n++));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-TargetedDataExtraction:ms1_isotopes", c.isotopes});
    const auto r = pipeline(out, args);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(written(out) != with_three[c.args], c.differs) << c.name;
  }
}

TEST(DiaSplitInput, WholeRunsAreRefusedByEveryTool)
{
  const Runs& d = runs();
  ZelvorTest::ScratchDir dir;
  const auto parts = ZelvorTest::splitRunByWindow(d.run, dir.path(), 2);
  struct Case
  {
    std::string name;
    std::vector<fs::path> in;
    fs::path library;
    int exit_code;
  };
  const std::vector<Case> cases = {
    {"two whole runs", {d.run, d.run_copy}, d.library, 10},
    {"two whole ion-mobility runs", {d.im_run, d.im_copy}, d.im_library, 10},
    {"two whole diaPASEF folders", {d.d_run, d.d_copy}, d.im_library, 10},
    {"one run in two files of its own windows", {parts[0], parts[1]}, d.library, 0},
  };
  struct Tool
  {
    std::string name, split, out_option, out_name;
  };
  const std::vector<Tool> tools = {
    {"SweepPipeline", "-TargetedDataExtraction:split_file_input", "-out_dir", "out"},
    {"TargetedMapSlicer", "-split_file_input", "-out", "maps.xipm"},
    {"PrecursorEvidenceScreen", "-split_file_input", "-out", "screened.tsv"},
  };
  int n = 0;
  for (const auto& c : cases)
    for (const auto& t : tools)
    {
      const fs::path out = dir / ("case" + std::to_string(n++));
      fs::create_directories(out);
      std::vector<std::string> args{ZelvorTest::toolBinary(t.name).string(), "-in"};
      for (const auto& f : c.in) args.push_back(f.string());
      args.insert(args.end(), {"-tr", c.library.string(), t.split, t.out_option, (out / t.out_name).string(), "-threads",
                               "2", "-no_progress"});
      const auto r = ZelvorTest::run(args);
      EXPECT_EQ(r.exit_code, c.exit_code) << t.name << ", " << c.name << "\n" << r.out << r.err;
      if (c.exit_code == 10)
        EXPECT_NE((r.out + r.err).find("both hold the isolation window"), std::string::npos)
          << t.name << ", " << c.name << "\n" << r.out << r.err;
    }
}
