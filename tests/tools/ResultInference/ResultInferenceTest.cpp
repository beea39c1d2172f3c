// ResultInference run as a process on generated, rescored GRZ files.
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "DRUVResultInference.h"
#include "GlimraLevelInference.h"
#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>
#include <regex>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  // Puts the tool binary ahead of the caller's arguments and appends -no_progress, so each test
  // passes only options; args is taken by value, so the caller's vector is not changed.
  ProcessResult inference(std::vector<std::string> args)
  {
    args.insert(args.begin(), toolBinary("ResultInference").string());
    args.push_back("-no_progress");
    return run(args);
  }

  // Returns -1 whenever SCORE_PEPTIDE is absent, whatever the query, so a -1 marks a file holding
  // no inference output; otherwise the query's single integer is narrowed to int.
  int rows(const std::string& path, const char* sql)
  {
    SqliteDatabase db(path, SqliteDatabase::Mode::READ_ONLY);
    if (!db.tableExists("SCORE_PEPTIDE")) return -1;
    return static_cast<int>(db.prepare(sql).singleInt64());
  }

  // Builds in.grz inside dir with 60 proteins over 3 runs, then scores it at MS1MS2 in place; with
  // rescore false the file stays unscored, which the tool refuses with exit 11.
  std::string rescoredFixture(const ScratchDir& dir, bool rescore = true)
  {
    const std::string path = (dir / "in.grz").string();
    GlimraFixtureOptions options;
    options.proteins = 60;
    options.runs = 3;
    createGlimraResults(path, options);
    if (rescore) ResultRescorer().score(path, ResultRescorer::MS1MS2, "");
    return path;
  }
} // namespace

TEST(ResultInferenceTool, LevelClassesCheckTheirLevel)
{
  LevelContextInferenceConfig config;
  config.level = InferenceLevel::Protein;
  EXPECT_NO_THROW(GlimraProteinInference().infer({}, config));
  // try/catch instead of EXPECT_THROW so the exact precondition text can be compared; FAIL is
  // reached only if infer returns normally.
  try
  {
    GlimraPeptideInference().infer({}, config);
    FAIL();
  }
  catch (const Exception::Precondition& e)
  {
    EXPECT_STREQ(e.what(), "GlimraPeptideInference requires config.level = InferenceLevel::Peptide.");
  }
  EXPECT_THROW(GlimraGeneInference().infer({}, config), Exception::Precondition);
}

TEST(ResultInferenceTool, DefaultsRunPeptideThenProteinInPlace)
{
  ScratchDir dir;
  const std::string in = rescoredFixture(dir);
  const auto result = inference({"-in", in});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // (.|\n)* skips any lines between the two reports, so match[1] is the peptide count and match[3]
  // the protein count; match[2] is only the skipping group.
  const std::regex lines("peptides at 1% FDR: (\\d+)\\n(.|\\n)*proteins at 1% FDR: (\\d+)\\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.out, match, lines)) << result.out;
  // Most of the 126 present peptides (of 180) are found; all 60 target proteins have one.
  EXPECT_GT(std::stoi(match[1]), 100);
  EXPECT_LE(std::stoi(match[1]), 130);
  EXPECT_GT(std::stoi(match[3]), 45);
  // Unlike the FDR counts above, these row counts are exact: global peptide rows carry no RUN_ID,
  // and the defaults write into the input itself.
  EXPECT_EQ(rows(in, "SELECT COUNT(*) FROM SCORE_PEPTIDE WHERE CONTEXT = 'global' AND RUN_ID IS NULL"), 360);
  EXPECT_EQ(rows(in, "SELECT COUNT(*) FROM SCORE_PROTEIN WHERE CONTEXT = 'global'"), 120);
}

TEST(ResultInferenceTool, RunSpecificLines)
{
  ScratchDir dir;
  const std::string in = rescoredFixture(dir);
  // Both default levels are switched off and gene scoring per run is switched on, so the only
  // report expected is the gene one, with one line for each of the fixture's three runs.
  const auto result = inference({"-in", in, "-peptide:global", "false", "-protein:global", "false",
                                 "-gene:run_specific", "true"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const std::regex lines("genes at 1% FDR across all runs: \\d+\\nrun1.mzML: \\d+ genes\\nrun2.mzML: \\d+ genes\\n"
                         "run3.mzML: \\d+ genes\\n");
  EXPECT_TRUE(std::regex_search(result.out, lines)) << result.out;
}

TEST(ResultInferenceTool, OutputCopyAndSameFile)
{
  ScratchDir dir;
  const std::string in = rescoredFixture(dir);
  const std::string out = (dir / "out.grz").string();
  // The hash taken before the run shows later that a run given -out leaves its input byte for byte
  // as it was.
  const std::string hash = FileHandler::computeFileHash(in);
  // A leftover output file and a stale -wal sidecar next to it: the run must replace the first and
  // remove the second.
  writeFile(out, "old");
  writeFile(out + "-wal", "stale");
  auto result = inference({"-in", in, "-out", out});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(FileHandler::computeFileHash(in), hash);
  EXPECT_FALSE(fs::exists(out + "-wal"));
  EXPECT_EQ(rows(out, "SELECT COUNT(*) FROM SCORE_PROTEIN"), 120);
  // The query text does not matter here; -1 shows the input gained no SCORE_PEPTIDE table, so all
  // results went to out.
  EXPECT_EQ(rows(in, "SELECT 0"), -1);

  // The same file as a link or through "./": worked on in place, never removed.
  fs::create_symlink(in, dir / "alias.grz");
  // A symlink and a path through "." both name in.grz, so each must be treated as an in-place
  // update, not as a separate output that replaces the input.
  for (const std::string& alias : {(dir / "alias.grz").string(), (dir / "." / "in.grz").string()})
  {
    result = inference({"-in", in, "-out", alias});
    ASSERT_EQ(result.exit_code, 0) << alias << result.out << result.err;
    ASSERT_TRUE(fs::exists(in));
    // Still 120 after a second in-place run, so running inference again does not add duplicate
    // protein rows.
    EXPECT_EQ(rows(in, "SELECT COUNT(*) FROM SCORE_PROTEIN"), 120) << alias;
  }
}

TEST(ResultInferenceTool, PeptidoformInference)
{
  ScratchDir dir;
  const std::string in = rescoredFixture(dir);
  // Without transition scores the task runs on no evidence.
  auto result = inference({"-in", in, "-peptidoform:run", "true", "-peptide:global", "false", "-protein:global", "false"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("peptidoforms at 1% FDR: 0\n"), std::string::npos) << result.out;

  // Adds transition-level scores in place, the evidence peptidoform inference reads in the next
  // run.
  ResultRescorer().score(in, ResultRescorer::TRANSITION, "");
  result = inference({"-in", in, "-peptidoform:run", "true"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const std::regex lines("peptidoforms at 1% FDR: (\\d+)\\n(.|\\n)*peptides at 1% FDR: \\d+\\n(.|\\n)*proteins at 1% FDR");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.out, match, lines)) << result.out;
  EXPECT_GT(std::stoi(match[1]), 100);
  // The true peptide of each confident peak group is its most probable peptidoform.
  SqliteDatabase db(in, SqliteDatabase::Mode::READ_ONLY);
  // In SQLite the comparison gives 0 or 1, so the SUM counts the confident rows whose inferred
  // peptide is the feature's own precursor.
  auto stmt = db.prepare("SELECT COUNT(*), SUM(i.PEPTIDE_ID = f.PRECURSOR_ID) FROM SCORE_IPF i JOIN FEATURE f ON f.ID = "
                         "i.FEATURE_ID WHERE i.QVALUE <= 0.01");
  ASSERT_TRUE(stmt.step());
  EXPECT_GT(stmt.getInt(0), 100);
  // At least 95% of the rows at q-value 0.01 or below must agree.
  EXPECT_GE(stmt.getInt(1), stmt.getInt(0) * 0.95);
}

TEST(ResultInferenceTool, Failures)
{
  ScratchDir dir;
  const std::string in = rescoredFixture(dir);
  const std::string out = (dir / "out.grz").string();
  const std::string hash = FileHandler::computeFileHash(in);

  // With every level disabled the run stops with exit 6 before creating out, and the input hash
  // stays the same.
  auto result = inference({"-in", in, "-out", out, "-peptide:global", "false", "-protein:global", "false"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE((result.out + result.err)
              .find("No inference levels were enabled. Set at least one of the peptidoform/peptide/protein/gene "
                    "selectors to 'true'."),
            std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  EXPECT_EQ(FileHandler::computeFileHash(in), hash);

  ScratchDir other;
  // A second scratch dir, because rescoredFixture always names its file in.grz; this copy is left
  // unscored.
  const std::string unscored = rescoredFixture(other, false);
  result = inference({"-in", unscored});
  EXPECT_EQ(result.exit_code, 11);
  EXPECT_NE((result.out + result.err).find("rescore it at level"), std::string::npos);
  // No arguments at all gives exit 7, a different code from the empty level selection.
  EXPECT_EQ(inference({}).exit_code, 7);
}

TEST(ResultInferenceTool, ArchivesAreNotAccepted)
{
  ScratchDir dir;
  GlimraFixtureOptions options;
  options.proteins = 5;
  // A folder archive rather than a single file; the tool must refuse it before writing any score
  // table into it.
  const std::string archive = (dir / "w.grzpq").string();
  createGlimraResultsArchive(archive, options);
  const auto result = inference({"-in", archive});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE((result.out + result.err).find("has invalid format 'grzpq'. Valid formats are: 'grz'."), std::string::npos)
    << result.out << result.err;
  EXPECT_FALSE(fs::exists(dir / "w.grzpq" / "score_peptide.parquet"));
}

// A full disk, while copying or while writing the results, ends with exit 5 naming the file
// that could not be written; the input stays as it was and nothing is left behind.
TEST(ResultInferenceTool, FullDiskLeavesInputAsItWasAndNoOutput)
{
  struct Case
  {
    std::string name;
    bool in_place;
    bool while_writing; // the copy fits, the results do not
  };
  for (const auto& c : {Case{"copying, into -out", false, false}, Case{"copying, in place", true, false},
                        Case{"writing, into -out", false, true}, Case{"writing, in place", true, true}})
  {
    ScratchDir dir;
    const std::string in = rescoredFixture(dir);
    // In place, out equals in, so the expected error names the input file.
    const std::string out = c.in_place ? in : (dir / "out.grz").string();
    const std::string before = readFile(in);
    const auto entries = treeEntries(dir.path());
    // The command is built here rather than through inference(), because runWithFileSizeLimit
    // takes the whole command line, binary included.
    std::vector<std::string> args = {toolBinary("ResultInference").string(), "-in", in, "-no_progress"};
    if (!c.in_place) args.insert(args.end(), {"-out", out});
    // While writing: the input's size plus 1024 bytes lets the copy fit and stops the result
    // writes; otherwise 20000 bytes, which the case names mark as stopping the copy.
    const auto result = runWithFileSizeLimit(c.while_writing ? fs::file_size(in) + 1024 : 20000, args);
    EXPECT_EQ(result.exit_code, 5) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find("Error: Unable to write file (" + out + ": "), std::string::npos)
      << c.name << ": " << result.err;
    EXPECT_EQ(readFile(in), before) << c.name;
    // The same directory listing as before the run shows that no partial output or temporary file
    // was left.
    EXPECT_EQ(treeEntries(dir.path()), entries) << c.name << ": nothing left behind";
  }
}

// Each peptidoform key changed alone (from a base run whose transition limit leaves some peak
// groups without evidence of their own) changes SCORE_IPF; the two keys that only act with
// propagation are compared with the propagating run, where they switch the borrowing off.
TEST(ResultInferenceTool, PeptidoformKeysChangeTheResult)
{
  ScratchDir dir;
  const std::string in = (dir / "in.grz").string();
  GlimraFixtureOptions options;
  options.proteins = 60;
  options.precursor_ions = true;
  createGlimraResults(in, options);
  // Scores all three levels in one call, so the file holds the evidence that every peptidoform key
  // below acts on.
  ResultRescorer().score(
    in, std::vector<ResultRescorer::Level>{ResultRescorer::MS1, ResultRescorer::MS1MS2, ResultRescorer::TRANSITION}, "");

  // A transition limit of 0.05 leaves some peak groups without evidence of their own, which gives
  // propagation something to fill.
  const std::vector<std::string> base = {"-peptidoform:run", "true", "-peptide:global", "false", "-protein:global",
                                         "false", "-peptidoform:ipf_max_transition_pep", "0.05"};
  // SCORE_IPF in one text: row count and sums of its values.
  const auto inferred = [&](const std::string& name, const std::vector<std::string>& change) {
    const std::string out = (dir / (name + ".grz")).string();
    std::vector<std::string> args = {"-in", in, "-out", out};
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), change.begin(), change.end());
    const auto result = inference(args);
    EXPECT_EQ(result.exit_code, 0) << name << result.out << result.err;
    SqliteDatabase db(out, SqliteDatabase::Mode::READ_ONLY);
    auto stmt = db.prepare("SELECT COUNT(*), TOTAL(PEP), TOTAL(QVALUE), TOTAL(PRECURSOR_PEAKGROUP_PEP) FROM SCORE_IPF");
    stmt.step();
    // std::to_string prints doubles with six decimals, so differences smaller than that do not
    // show in the fingerprint.
    return std::to_string(stmt.getInt64(0)) + " " + std::to_string(stmt.getDouble(1)) + " " +
           std::to_string(stmt.getDouble(2)) + " " + std::to_string(stmt.getDouble(3));
  };
  const std::string plain = inferred("base", {});
  const std::vector<std::string> propagate = {"-peptidoform:propagate_signal_across_runs", "true"};
  const std::string propagated = inferred("propagated", propagate);
  EXPECT_NE(propagated, plain) << "propagate_signal_across_runs";
  // std::stoi reads only the leading row count of each fingerprint, so this compares row counts:
  // propagation must add rows.
  EXPECT_GT(std::stoi(propagated), std::stoi(plain)) << "borrowed evidence adds peak groups";

  struct Case
  {
    std::string key, value;
    bool with_propagation;
  };
  for (const Case& c : {Case{"ipf_ms1_scoring", "false", false}, Case{"ipf_ms2_scoring", "false", false},
                        Case{"ipf_h0", "false", false}, Case{"ipf_grouped_fdr", "true", false},
                        Case{"ipf_max_peakgroup_pep", "0.001", false}, Case{"ipf_max_precursor_pep", "0.001", false},
                        Case{"ipf_max_precursor_peakgroup_pep", "0.01", false},
                        Case{"ipf_max_transition_pep", "0.5", false},
                        Case{"ipf_min_alignment_mapping_confidence", "1.01", true},
                        Case{"across_run_confidence_threshold", "0", true}})
  {
    // Keys that act only with propagation start from the propagate option, are compared with the
    // propagated run, and must then give exactly the plain run's result.
    std::vector<std::string> change = c.with_propagation ? propagate : std::vector<std::string>{};
    change.insert(change.end(), {"-peptidoform:" + c.key, c.value});
    const std::string changed = inferred(c.key, change);
    EXPECT_NE(changed, c.with_propagation ? propagated : plain) << c.key;
    if (c.with_propagation) EXPECT_EQ(changed, plain) << c.key << " switches the borrowing off";
  }
}
