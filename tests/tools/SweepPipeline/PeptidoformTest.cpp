// Identifying transitions end to end on simulated positional isomers: library preparation with
// enable_ipf, extraction with per-transition scores, transition-level rescoring and peptidoform
// inference, checked by Python's sqlite3 against the simulator's truth.
#include "SimulatedRunPair.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace
{
  // What a Python script prints for one argument (sys.argv[1]).
  std::string pythonPrints(const std::string& script, const fs::path& argument)
  {
    // The script gets the path as sys.argv[1] and its standard output is returned as text; a
    // failing script is only recorded as a test failure, so the caller still goes on with whatever
    // was printed, possibly nothing.
    const auto r = ZelvorTest::run({ZelvorTest::python().string(), "-c", script, argument.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // SCORE_IPF of a working file in one text (rows rounded), read by Python's sqlite3.
  std::string ipfTable(const fs::path& grz)
  {
    // Rows are sorted and PEP is rounded to nine digits, so two working files compare equal as
    // text whenever they hold the same inference, whatever their row order or last-digit float
    // noise.
    return pythonPrints("import sqlite3, sys\n"
                        "con = sqlite3.connect(sys.argv[1])\n"
                        "print(sorted(con.execute('SELECT FEATURE_ID, PEPTIDE_ID, ROUND(PEP, 9) FROM SCORE_IPF')))\n",
                        grz);
  }

  // The runs named in the results table's run column and in every matrix's header, read by
  // Python's csv module: one line per table, its name and the sorted run names.
  std::string runsInTables(const fs::path& out)
  {
    // The files are globbed in sorted order, so the text always lists the peptide matrix, then the
    // protein matrix, then the results table. That fixed order is what the expected string in the
    // multi-run test relies on.
    return pythonPrints("import csv, glob, os, sys\n"
                        "for path in sorted(glob.glob(os.path.join(sys.argv[1], '*.tsv'))):\n"
                        "    with open(path, newline='') as f:\n"
                        "        rows = list(csv.reader(f, delimiter='\\t'))\n"
                        "    if path.endswith('.results.tsv'):\n"
                        "        column = rows[0].index('run')\n"
                        "        runs = {row[column] for row in rows[1:]}\n"
                        "    else:\n"
                        "        runs = {name for name in rows[0] if name.endswith('.mzML')}\n"
                        "    print(os.path.basename(path), ' '.join(sorted(runs)))\n",
                        out);
  }
} // namespace

TEST(SweepPipelinePeptidoforms, InferenceFindsThePresentIsomer)
{
  ZelvorTest::ScratchDir dir;
  // The truth file tells check_peptidoform_inference.py which peptidoform is present, so inference
  // can be judged against it.
  const auto run = dir / "iso.mzML", library = dir / "iso.tsv", truth = dir / "isotruth.tsv";
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                            library.string(), "-out_truth", truth.string(), "-windows", "8", "-gradient", "600",
                            "-transitions", "600", "-isomers", "6"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path out = dir / "out";
  // The exit code is not asserted here. The existence check on the kept working file below is the
  // gate, and it prints the pipeline's output when the file is missing.
  r = ZelvorTest::run({ZelvorTest::toolBinary("SweepPipeline").string(), "-in", run.string(), "-tr", library.string(),
                       "-out_dir", out.string(), "-workflow:keep_intermediate_files", "true",
                       "-PeptideQueryParameters:AssayGenerator:enable_ipf", "true", "-threads", "2", "-no_progress"});
  const fs::path working = out / "SweepPipeline_intermediates" / "workflow.grz";
  ASSERT_TRUE(fs::exists(working)) << r.out << r.err;
  // ResultRescorer and ResultInference below are given this copy as -in, not the kept working file
  // inside the output folder.
  const fs::path grz = dir / "iso.grz";
  fs::copy_file(working, grz);

  const auto library_check = ZelvorTest::runPythonCheck("check_prepared_library.py", {grz.string()});
  EXPECT_EQ(library_check.exit_code, 0) << library_check.out << library_check.err;

  // Both ms2 and transition are passed to -level. The transition-level scores are what peptidoform
  // inference reads from the identifying transitions.
  r = ZelvorTest::run({ZelvorTest::toolBinary("ResultRescorer").string(), "-in", grz.string(), "-level", "ms2",
                       "transition", "-threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // MS1 peptidoform scoring is off and the global peptide, protein and gene levels are off, so
  // only the run-level peptidoform result from MS2 evidence is produced and checked.
  r = ZelvorTest::run({ZelvorTest::toolBinary("ResultInference").string(), "-in", grz.string(), "-peptidoform:run",
                       "true", "-peptidoform:ipf_ms1_scoring", "false", "-peptide:global", "false", "-protein:global",
                       "false", "-gene:global", "false", "-threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto check = ZelvorTest::runPythonCheck("check_peptidoform_inference.py", {grz.string(), truth.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// The precursor ion in MS2 as identifying transitions (unless disabled): its scores are the MS2
// precursor evidence that ipf_ms2_scoring lets in, where the run shows the unfragmented precursor;
// a run without any gives none, and inference stays as without the ions. The present isomer
// stays the most probable throughout.
TEST(SweepPipelinePeptidoforms, PrecursorIonsInMs2AreEvidenceWhereTheRunShowsThem)
{
  ZelvorTest::ScratchDir dir;
  struct Case
  {
    std::string name, unfragmented;
    bool disabled;
    bool ions_made, evidence_acts;
    int min_confident;
  };
  // Only the first case expects the MS2 precursor evidence to act. There, with ipf_ms2_scoring
  // true, the checker's minimum of confident isomers is lowered to 2. Every other run of the
  // checker uses 4.
  const std::vector<Case> cases = {
    {"unfragmented precursor in MS2", "0.2", false, true, true, 2},
    {"precursor ions disabled", "0.2", true, false, false, 4},
    {"no unfragmented precursor in MS2", "0", false, true, false, 4},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    const fs::path sub = dir / ("case" + std::to_string(n++));
    fs::create_directories(sub);
    const auto run = sub / "iso.mzML", library = sub / "iso.tsv", truth = sub / "isotruth.tsv";
    auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                              library.string(), "-out_truth", truth.string(), "-windows", "8", "-gradient", "600",
                              "-transitions", "600", "-isomers", "6", "-ms2_precursor", c.unfragmented});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> args{ZelvorTest::toolBinary("SweepPipeline").string(), "-in", run.string(), "-tr",
                                  library.string(), "-out_dir", (sub / "out").string(),
                                  "-workflow:keep_intermediate_files", "true",
                                  "-PeptideQueryParameters:AssayGenerator:enable_ipf", "true", "-threads", "2",
                                  "-no_progress"};
    // A switch without a value. When given, the prepared library should hold no MS2 precursor ions
    // among its identifying transitions, which the count below checks.
    if (c.disabled) args.push_back("-PeptideQueryParameters:AssayGenerator:disable_identification_ms2_precursors");
    r = ZelvorTest::run(args);
    const fs::path working = sub / "out" / "SweepPipeline_intermediates" / "workflow.grz";
    // As in the first test, the exit code is not asserted; the working file must exist for the
    // library and ion checks to run.
    ASSERT_TRUE(fs::exists(working)) << c.name << r.out << r.err;
    const auto library_check = ZelvorTest::runPythonCheck("check_prepared_library.py", {working.string()});
    EXPECT_EQ(library_check.exit_code, 0) << c.name << library_check.out << library_check.err;
    // The query counts identifying transitions whose annotation starts with MS2_Precursor_i. Only
    // the disabled case expects zero; a run without unfragmented precursor still gets the ions
    // made.
    const auto ions = ZelvorTest::run({ZelvorTest::python().string(), "-c",
                                       "import sqlite3, sys\n"
                                       "con = sqlite3.connect(sys.argv[1])\n"
                                       "print(con.execute(\"SELECT COUNT(*) FROM TRANSITION WHERE IDENTIFYING = 1 AND "
                                       "ANNOTATION LIKE 'MS2_Precursor_i%'\").fetchone()[0])\n",
                                       working.string()});
    ASSERT_EQ(ions.exit_code, 0) << ions.err;
    // The printed count ends in a newline, which std::stoi stops at.
    EXPECT_EQ(std::stoi(ions.out) > 0, c.ions_made) << c.name << ": " << ions.out;

    // Rescoring is done once. Each ipf_ms2_scoring setting then starts from its own copy of the
    // same rescored file, so the two inference results differ only by that switch.
    const fs::path rescored = sub / "rescored.grz";
    fs::copy_file(working, rescored);
    r = ZelvorTest::run({ZelvorTest::toolBinary("ResultRescorer").string(), "-in", rescored.string(), "-level", "ms2",
                         "transition", "-threads", "2"});
    ASSERT_EQ(r.exit_code, 0) << c.name << r.out << r.err;
    std::map<std::string, std::string> peps;
    for (const std::string ms2 : {"true", "false"})
    {
      const fs::path grz = sub / ("ms2_" + ms2 + ".grz");
      fs::copy_file(rescored, grz);
      r = ZelvorTest::run({ZelvorTest::toolBinary("ResultInference").string(), "-in", grz.string(), "-peptidoform:run",
                           "true", "-peptidoform:ipf_ms1_scoring", "false", "-peptidoform:ipf_ms2_scoring", ms2,
                           "-peptide:global", "false", "-protein:global", "false", "-gene:global", "false", "-threads",
                           "2"});
      ASSERT_EQ(r.exit_code, 0) << c.name << r.out << r.err;
      peps[ms2] = ipfTable(grz);
      const auto check = ZelvorTest::runPythonCheck(
        "check_peptidoform_inference.py",
        {grz.string(), truth.string(), "--min-confident", ms2 == "true" ? std::to_string(c.min_confident) : "4"});
      EXPECT_EQ(check.exit_code, 0) << c.name << ", ipf_ms2_scoring " << ms2 << "\n" << check.out << check.err;
    }
    // The two SCORE_IPF tables differ only when the precursor-ion scores actually enter inference.
    // With the ions disabled, or with no unfragmented precursor in the run, they must stay
    // identical.
    EXPECT_EQ(peps["true"] != peps["false"], c.evidence_acts) << c.name;
  }
}

// Scores of identifying transitions (Scores:use_uis_scores, "auto" by default) follow the
// extraction of identifying transitions (TargetedDataExtraction:enable_ipf) unless given.
TEST(SweepPipelinePeptidoforms, UisScoresFollowTheirExtractionUnlessGiven)
{
  ZelvorTest::ScratchDir dir;
  const auto run = dir / "iso.mzML", library = dir / "iso.tsv";
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                            library.string(), "-out_truth", (dir / "isotruth.tsv").string(), "-windows", "8",
                            "-gradient", "600", "-transitions", "600", "-isomers", "6"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct Case
  {
    std::string enable_ipf, uis_scores;
    bool scored; // identifying transitions in FEATURE_TRANSITION
  };
  // An explicit false overrides the auto default even with the extraction on. Auto follows
  // TargetedDataExtraction:enable_ipf in both directions.
  const std::vector<Case> cases = {{"true", "auto", true}, {"true", "false", false}, {"false", "auto", false}};
  int n = 0;
  for (const auto& c : cases)
  {
    const std::string name = "enable_ipf " + c.enable_ipf + ", use_uis_scores " + c.uis_scores;
    const fs::path out = dir / ("case" + std::to_string(n++));
    // Every case prepares the library with AssayGenerator enable_ipf true, so identifying
    // transitions exist throughout. Only the extraction switch and the score switch vary.
    r = ZelvorTest::run({ZelvorTest::toolBinary("SweepPipeline").string(), "-in", run.string(), "-tr", library.string(),
                         "-out_dir", out.string(), "-workflow:keep_intermediate_files", "true",
                         "-PeptideQueryParameters:AssayGenerator:enable_ipf", "true", "-TargetedDataExtraction:enable_ipf",
                         c.enable_ipf, "-TargetedDataExtraction:Scoring:Scores:use_uis_scores", c.uis_scores,
                         "-threads", "2", "-no_progress"});
    ASSERT_EQ(r.exit_code, 0) << name << "\n" << r.out << r.err;
    // Counting rows of transitions that are identifying but not detecting isolates the scores
    // written only because of the identifying-transition scoring. A count of 0 means none were
    // written.
    const auto scored = SweepPipelineTest::sqliteCount(
      out / "SweepPipeline_intermediates" / "workflow.grz",
      "'SELECT COUNT(*) FROM FEATURE_TRANSITION F JOIN TRANSITION T ON T.ID = F.TRANSITION_ID "
      "WHERE T.IDENTIFYING = 1 AND T.DETECTING = 0'");
    EXPECT_EQ(scored > 0, c.scored) << name << ": " << scored;
  }
}

// Runs with isomers whose MS2 spectra hold no unfragmented precursor, the later ones with noise
// enough to give some precursor-ion traces an area, are each judged to show no precursor ion, so
// that evidence takes none of their peak groups: every run keeps its rows in the results and in
// every matrix, and no run is warned about as left without rows. A run that shows the precursor
// ion keeps the evidence. On the two runs' working file, propagation across the aligned runs
// changes the peptidoforms, and its two limits, set beyond every alignment and transition,
// switch it off.
TEST(SweepPipelinePeptidoforms, NoRunVanishesForLackOfPrecursorIons)
{
  ZelvorTest::ScratchDir dir;
  struct Run
  {
    std::string unfragmented, noise_peaks; // -ms2_precursor, -noise_peaks
  };
  struct Case
  {
    std::string name;
    std::vector<Run> runs;
  };
  // Every run has no unfragmented precursor (-ms2_precursor 0) except the first run of the last
  // case. The later runs get 400 noise peaks instead of 40, enough to give some precursor-ion
  // traces an area.
  const std::vector<Case> cases = {{"two runs", {{"0", "40"}, {"0", "400"}}},
                                   {"three runs", {{"0", "40"}, {"0", "400"}, {"0", "400"}}},
                                   {"the first run shows the precursor ion", {{"0.2", "40"}, {"0", "400"}}}};
  int n = 0;
  for (const auto& c : cases)
  {
    const fs::path sub = dir / ("case" + std::to_string(n++));
    fs::create_directories(sub);
    std::vector<std::string> args{ZelvorTest::toolBinary("SweepPipeline").string(), "-in"};
    std::string expected_runs;
    for (std::size_t k = 0; k < c.runs.size(); ++k)
    {
      const std::string name = "run" + std::to_string(k + 1);
      const auto run = sub / (name + ".mzML");
      // Same seed for every run, but gradients of 600, 750 and 900 for runs one to three, so the
      // runs differ in retention time and need alignment. All runs are searched with run1's
      // library.
      const auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(),
                                      "-out_tsv", (sub / (name + ".tsv")).string(), "-out_truth",
                                      (sub / (name + "truth.tsv")).string(), "-seed", "5", "-windows", "8",
                                      "-gradient", std::to_string(600 + 150 * k), "-transitions", "600", "-isomers",
                                      "6", "-ms2_precursor", c.runs[k].unfragmented, "-noise_peaks",
                                      c.runs[k].noise_peaks});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      args.push_back(run.string());
      // For two runs this builds "run1.mzML run2.mzML", the run list every table must show.
      expected_runs += (k ? " " : "") + name + ".mzML";
    }
    const fs::path out = sub / "out";
    args.insert(args.end(), {"-tr", (sub / "run1.tsv").string(), "-out_dir", out.string(),
                             "-workflow:keep_intermediate_files", "true",
                             "-PeptideQueryParameters:AssayGenerator:enable_ipf", "true", "-Inference:peptidoform:run",
                             "true", "-threads", "2", "-no_progress"});
    const auto r = ZelvorTest::run(args);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
    const std::string log = r.out + r.err;
    for (std::size_t k = 0; k < c.runs.size(); ++k)
    {
      const std::string warned = "Run 'run" + std::to_string(k + 1) + ".mzML' shows no precursor ion";
      // The warning is expected exactly for runs simulated with -ms2_precursor 0. In the last case
      // run1 (0.2) must not be warned about, while run2 must be.
      EXPECT_EQ(log.find(warned) != std::string::npos, c.runs[k].unfragmented == "0") << c.name << ": " << warned
                                                                                       << "\n" << log;
    }
    EXPECT_EQ(log.find("has no row in the results"), std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(runsInTables(out), "SweepPipeline.peptide.matrix.tsv " + expected_runs +
                                   "\nSweepPipeline.protein.matrix.tsv " + expected_runs +
                                   "\nSweepPipeline.results.tsv " + expected_runs + "\n")
      << c.name;
    // n was already incremented for this case, so it equals 1 only during the first case ("two
    // runs"). The propagation checks below run on that case alone.
    if (n != 1) continue;

    const fs::path working = out / "SweepPipeline_intermediates" / "workflow.grz";
    // Each call writes to its own file via -out and reads the unchanged pipeline working file.
    // Every variant therefore starts from the same input, and the working file stays comparable at
    // the end.
    const auto inferred = [&](const std::string& name, const std::vector<std::string>& keys) {
      const fs::path grz = sub / (name + ".grz");
      std::vector<std::string> inference{ZelvorTest::toolBinary("ResultInference").string(), "-in", working.string(),
                                         "-out", grz.string(), "-peptidoform:run", "true", "-threads", "2"};
      inference.insert(inference.end(), keys.begin(), keys.end());
      const auto result = ZelvorTest::run(inference);
      EXPECT_EQ(result.exit_code, 0) << name << "\n" << result.out << result.err;
      return ipfTable(grz);
    };
    const std::string propagate = "-peptidoform:propagate_signal_across_runs";
    const std::string plain = inferred("plain", {});
    EXPECT_NE(inferred("propagated", {propagate, "true"}), plain);
    // A mapping confidence above 1 and an across-run threshold of -1 are the two limits set beyond
    // every alignment and transition. With either one, propagation must leave the result equal to
    // plain inference.
    EXPECT_EQ(inferred("confidence", {propagate, "true", "-peptidoform:ipf_min_alignment_mapping_confidence", "1.01"}),
              plain);
    EXPECT_EQ(inferred("threshold", {propagate, "true", "-peptidoform:across_run_confidence_threshold", "-1"}), plain);
    // Without the propagation key, SweepPipeline's inference stage must write the same SCORE_IPF
    // as the standalone tool at its defaults.
    EXPECT_EQ(ipfTable(working), plain) << "SweepPipeline's own inference";

    // SweepPipeline's key does the same in its inference stage.
    const fs::path propagated_out = sub / "propagated_out";
    // The value after -out_dir is swapped by searching for the old output path in args. This
    // relies on that path appearing once, and the rest of the command is reused unchanged.
    args[std::find(args.begin(), args.end(), out.string()) - args.begin()] = propagated_out.string();
    args.insert(args.end(), {"-Inference:peptidoform:propagate_signal_across_runs", "true"});
    const auto propagating = ZelvorTest::run(args);
    ASSERT_EQ(propagating.exit_code, 0) << propagating.out << propagating.err;
    // The pipeline's propagating inference is compared with the standalone tool's propagating run
    // on the first pipeline's working file, written to a fresh file named again.
    EXPECT_EQ(ipfTable(propagated_out / "SweepPipeline_intermediates" / "workflow.grz"),
              inferred("again", {propagate, "true"}));
  }
}
