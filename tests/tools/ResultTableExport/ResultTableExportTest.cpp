// ResultTableExport run as a process; the three programs chained give the tables of the core
// exporters called directly on the same file.
#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>
#include <zelvor/analysis/dia/inference/LevelContextInference.h>
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/format/grz/GRZFile.h>

#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <filesystem>
#include <regex>

using namespace Zelvor;
using namespace ZelvorTest;
namespace fs = std::filesystem;

namespace
{
  // Every tool call in these tests goes through here. The binary path goes in front of the
  // caller's arguments, and -no_progress and -test go after them. The vector is taken by value, so
  // the caller's list is not changed.
  ProcessResult program(const std::string& name, std::vector<std::string> args)
  {
    args.insert(args.begin(), toolBinary(name).string());
    args.push_back("-no_progress");
    args.push_back("-test");
    return run(args);
  }

  ProcessResult tableExport(std::vector<std::string> args) { return program("ResultTableExport", std::move(args)); }

  // The fixture size used by every test here: 50 proteins over 3 runs. Both scoredFixture and the
  // chained test build from it, so their simulated files are made with the same options.
  GlimraFixtureOptions options()
  {
    GlimraFixtureOptions s;
    s.proteins = 50;
    s.runs = 3;
    return s;
  }

  // Rescored and inferred through the core.
  std::string scoredFixture(const fs::path& path)
  {
    // The file is rescored with MS1MS2, then given global peptide and protein inference through
    // the core calls, so the exporter finds scores at both levels; gene level is not inferred
    // here.
    createGlimraResults(path.string(), options());
    ResultRescorer().score(path.string(), ResultRescorer::MS1MS2, "");
    GRZFile file(path.string());
    // Each level is read, inferred with a config that differs only in its level, and written back
    // under the Global context.
    for (InferenceLevel level : {InferenceLevel::Peptide, InferenceLevel::Protein})
    {
      LevelContextInferenceConfig config;
      config.level = level;
      file.writeLevelContextResults("", level, InferenceContext::Global,
                                    LevelContextInference::infer(file.readLevelContextData(level, InferenceContext::Global), config));
    }
    // The path is returned as a string so that tests can pass it straight to -in.
    return path.string();
  }
} // namespace

// With only -in, the tables land next to the input under its stem ("x.grz" gives prefix "x"), and
// the results table is Parquet, not TSV.
TEST(ResultTableExportTool, DefaultsWriteNextToTheInput)
{
  ScratchDir dir;
  const std::string in = scoredFixture(dir / "x.grz");
  const auto result = tableExport({"-in", in});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const std::string prefix = (dir / "x").string();
  // The three Wrote lines must come in this order (results, peptide, protein), with any text
  // between them. match[1] captures the results row count.
  const std::regex lines("Wrote (\\d+) filtered result rows to '" + prefix + ".results.parquet'.\\n(.|\\n)*"
                         "Wrote (\\d+) peptide matrix rows to '" + prefix + ".peptide.matrix.tsv'.\\n(.|\\n)*"
                         "Wrote (\\d+) protein matrix rows to '" + prefix + ".protein.matrix.tsv'.\\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.out, match, lines)) << result.out;
  // The filtered results table of this fixture should hold more than 200 rows.
  EXPECT_GT(std::stoi(match[1]), 200);
  EXPECT_TRUE(fs::exists(prefix + ".results.parquet"));
  EXPECT_FALSE(fs::exists(prefix + ".results.tsv"));
}

TEST(ResultTableExportTool, SelectorsAndErrors)
{
  ScratchDir dir;
  const std::string in = scoredFixture(dir / "x.grz");
  const fs::path out = dir / "out";

  // No selector: the run fails and leaves no directory.
  auto result = tableExport({"-in", in, "-out_dir", out.string(), "-results:run", "false", "-matrix:peptide", "false",
                             "-matrix:protein", "false"});
  // Exit code 6 is what these tests expect when a parameter check refuses the run.
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE((result.out + result.err)
              .find("No export types were enabled. Set at least one parquet/results/matrix selector to 'true'."),
            std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  // top_n 0: fine for the precursor matrix alone, refused at the peptide matrix after the results.
  result = tableExport({"-in", in, "-out_dir", out.string(), "-results:run", "false", "-matrix:peptide", "false",
                        "-matrix:protein", "false", "-matrix:precursor", "true", "-matrix:top_n", "0"});
  // With every selector off except the precursor matrix, top_n 0 is allowed.
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(out / "x.precursor.matrix.tsv"));
  // This run reuses the same out directory with the default selectors plus TSV results. The
  // results table is written first, then top_n 0 is refused at the peptide matrix.
  result = tableExport({"-in", in, "-out_dir", out.string(), "-results:format", "tsv", "-matrix:top_n", "0"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE((result.out + result.err)
              .find("Parameter 'matrix:top_n' must be >= 1 for peptide/protein/gene matrix export and >= 0 for "
                    "precursor export."),
            std::string::npos);
  // The results written before the failure are removed again; the earlier run's matrix stays.
  EXPECT_FALSE(fs::exists(out / "x.results.tsv"));
  EXPECT_FALSE(fs::exists(out / "x.peptide.matrix.tsv"));
  EXPECT_TRUE(fs::exists(out / "x.precursor.matrix.tsv"));

  // GRZPQ input: refused before the directory is made.
  const fs::path archive = dir / "y.grzpq";
  // A directory ending in .grzpq holding a runs.parquet file; the file's content does not matter,
  // because the input is refused by its kind with exit 11.
  fs::create_directory(archive);
  writeFile(archive / "runs.parquet", "x");
  const fs::path unused = dir / "unused";
  result = tableExport({"-in", archive.string(), "-out_dir", unused.string()});
  EXPECT_EQ(result.exit_code, 11);
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_NE((result.out + result.err)
              .find("ResultTableExport currently supports GRZ input only. .grzpq support is reserved for future work."),
            std::string::npos);
}

TEST(ResultTableExportTool, FeatureScoreTablesOpenInPyarrow)
{
  ScratchDir dir;
  const std::string in = scoredFixture(dir / "x.grz");
  const fs::path out = dir / "out";
  // Turns off the results table and both matrices and turns on the per-run feature score tables,
  // so only Parquet feature tables are written.
  const std::vector<std::string> only_parquet = {"-results:run", "false", "-matrix:peptide", "false",
                                                 "-matrix:protein", "false", "-parquet:run", "true"};
  auto args = only_parquet;
  // The input and output arguments are put in front of the shared selector list.
  args.insert(args.begin(), {"-in", in, "-out_dir", out.string()});
  auto result = tableExport(args);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // 150 peptides (300 with decoys) x 3 runs x 2 peak groups; four transitions each.
  const fs::path features = out / "x.precursor.feature.scores.parquet";
  const fs::path transitions = out / "x.transition.feature.scores.parquet";
  EXPECT_NE(result.out.find("Wrote 1800 precursor feature score rows to '" + features.string() + "'."),
            std::string::npos)
    << result.out;
  EXPECT_NE(result.out.find("Wrote 7200 transition feature score rows to '" + transitions.string() + "'."),
            std::string::npos);

  auto check = runPythonCheck("check_grzpq.py", {"features", features.string()});
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  // Half of the 1800 precursor rows are decoys, giving 900.
  EXPECT_NE(check.out.find("\"decoys\": 900"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"ms1_var_ms1_isotope_correlation\""), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"ms2_var_xcorr_coelution\""), std::string::npos) << check.out;
  check = runPythonCheck("check_grzpq.py", {"transitions", transitions.string()});
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("\"rows\": 7200"), std::string::npos) << check.out;

  // Decoys left out; without transition data only the precursor table is written.
  fs::remove(transitions);
  // These options are added to the earlier argument list. Dropping the decoys leaves 1800 − 900 =
  // 900 precursor rows.
  args.insert(args.end(), {"-parquet:exclude_decoys", "true", "-parquet:include_transition_data", "false"});
  result = tableExport(args);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Wrote 900 precursor feature score rows"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(transitions));

  // A file without transition features writes no transition table.
  GlimraFixtureOptions plain = options();
  // p.grz is made without transition features and is not rescored; the precursor feature table is
  // still written from it.
  plain.transitions = false;
  createGlimraResults((dir / "p.grz").string(), plain);
  args = only_parquet;
  args.insert(args.begin(), {"-in", (dir / "p.grz").string(), "-out_dir", out.string()});
  result = tableExport(args);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(out / "p.precursor.feature.scores.parquet"));
  EXPECT_FALSE(fs::exists(out / "p.transition.feature.scores.parquet"));
  // When there is no transition table, no line about transition rows is printed at all.
  EXPECT_EQ(result.out.find("transition feature score rows"), std::string::npos);
}

TEST(ResultTableExportTool, ChainedProgramsMatchTheCoreExporters)
{
  ScratchDir dir;
  // The same simulated file twice: one through the three programs, one through the core calls.
  const fs::path chained = dir / "chain" / "sim.grz";
  const fs::path direct = dir / "direct" / "sim.grz";
  fs::create_directories(chained.parent_path());
  fs::create_directories(direct.parent_path());
  // The chained file is simulated here; the direct one is made later with the same options, so
  // both runs start from files built the same way.
  createGlimraResults(chained.string(), options());

  auto result = program("ResultRescorer", {"-in", chained.string()});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // -gene:global true adds gene inference, which the direct path matches with its
  // InferenceLevel::Gene step.
  result = program("ResultInference", {"-in", chained.string(), "-gene:global", "true"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // Writes TSV results and the precursor, peptide, protein and gene matrices next to the chained
  // input, with the gene matrix using gene scores.
  result = tableExport({"-in", chained.string(), "-results:format", "tsv", "-matrix:precursor", "true", "-matrix:gene",
                        "true", "-matrix:use_gene_scores", "true"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // A separate run into pq with the matrices off writes only the default Parquet results table,
  // which is compared with pyarrow at the end.
  const auto parquet = tableExport({"-in", chained.string(), "-out_dir", (dir / "pq").string(), "-matrix:peptide",
                                    "false", "-matrix:protein", "false"});
  ASSERT_EQ(parquet.exit_code, 0) << parquet.out << parquet.err;

  createGlimraResults(direct.string(), options());
  ResultRescorer().score(direct.string(), ResultRescorer::MS1MS2, "");
  {
    GRZFile file(direct.string());
    for (InferenceLevel level : {InferenceLevel::Peptide, InferenceLevel::Protein, InferenceLevel::Gene})
    {
      LevelContextInferenceConfig config;
      config.level = level;
      file.writeLevelContextResults("", level, InferenceContext::Global,
                                    LevelContextInference::infer(file.readLevelContextData(level, InferenceContext::Global), config));
    }
  }
  GRZFile file(direct.string(), false);
  GlimraResultsExportConfig results;
  const std::string prefix = (direct.parent_path() / "sim").string();
  // The results config keeps its defaults, matching a tool run that sets no results filter
  // options.
  GlimraResultsExporter::write(prefix + ".results.tsv", file.readResultTableExportRows(results.filter), results);
  GlimraMatrixExportConfig matrix;
  // This mirrors -matrix:use_gene_scores true in the chained export. The rows are read once and
  // shared by all four matrices.
  matrix.filter.use_gene_scores = true;
  const auto rows = file.readResultTableExportRows(matrix.filter);
  for (GlimraMatrixLevel level : {PRECURSOR_LEVEL, PEPTIDE_LEVEL, PROTEIN_LEVEL, GENE_LEVEL})
  {
    matrix.level = level;
    // names[level] relies on the four levels having the values 0 to 3 in this order; for example,
    // GENE_LEVEL gives "sim.gene.matrix.tsv".
    static const char* const names[] = {"precursor", "peptide", "protein", "gene"};
    GlimraMatrixExporter::writeMatrix(prefix + "." + names[level] + ".matrix.tsv",
                                      GlimraMatrixExporter::buildMatrix(rows, matrix), matrix);
  }

  for (const char* suffix : {".results.tsv", ".precursor.matrix.tsv", ".peptide.matrix.tsv", ".protein.matrix.tsv",
                             ".gene.matrix.tsv"})
  {
    const std::string a = readFile(chained.parent_path() / (std::string("sim") + suffix));
    const std::string b = readFile(direct.parent_path() / (std::string("sim") + suffix));
    // The size bound keeps two empty or header-only files from passing as equal; the compare is
    // then byte for byte.
    EXPECT_GT(a.size(), 100u) << suffix;
    EXPECT_EQ(a, b) << suffix;
  }
  // The default Parquet results table holds the same cells (read by pyarrow).
  const auto check = runPythonCheck("check_glimra_table.py",
                                    {(dir / "pq" / "sim.results.parquet").string(), prefix + ".results.tsv"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// A table that cannot be written (a full disk at the first one, a folder in the way of a later
// one) ends with exit 5 naming it; the tables already written and the folders the run made go.
TEST(ResultTableExportTool, FailedTableLeavesNoTablesAndNoFolder)
{
  ScratchDir dir;
  const std::string in = scoredFixture(dir / "x.grz");
  const fs::path made = dir / "made" / "deeper";
  const fs::path existing = dir / "existing";
  // A directory with the peptide matrix's file name blocks that table, while the results table
  // before it can still be written.
  fs::create_directories(existing / "x.peptide.matrix.tsv"); // in the way of the peptide matrix
  struct Case
  {
    std::string name;
    fs::path out;
    // Zero means the run is started without a file size limit.
    std::size_t size_limit; // 0: none
    std::string failing_table;
    std::vector<std::string> left;
  };
  // In the first case, made/deeper does not exist, so the run creates both folders, and the
  // 8192-byte limit makes the first table fail. In the second case, the already written
  // results.tsv must be removed, and only the blocking directory is left.
  for (const auto& c : {Case{"full disk at the first table", made, 8192, "x.results.tsv", {}},
                        Case{"a later table", existing, 0, "x.peptide.matrix.tsv", {"x.peptide.matrix.tsv"}}})
  {
    const std::vector<std::string> args = {toolBinary("ResultTableExport").string(), "-in", in, "-out_dir",
                                           c.out.string(), "-results:format", "tsv", "-no_progress"};
    const auto result = c.size_limit ? runWithFileSizeLimit(c.size_limit, args) : run(args);
    EXPECT_EQ(result.exit_code, 5) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find("Error: Unable to write file (" + (c.out / c.failing_table).string()), std::string::npos)
      << c.name << ": " << result.err;
    // After the failure, only the entries listed in c.left may remain under the output directory.
    EXPECT_EQ(treeEntries(c.out), c.left) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir / "made")) << "the folders the run made go";
}

// Alignment recovery: with use_alignment a section adds, for runs where a precursor's peak group
// misses the q-value cut, the peak group aligned to its passing reference; max_alignment_pep 0
// admits none. Each section's keys change only that section's table.
TEST(ResultTableExportTool, AlignmentRecoveryBySection)
{
  ScratchDir dir;
  const std::string in = scoredFixture(dir / "x.grz");
  // The results' row count and the peptide matrix's text.
  const auto exported = [&](const std::string& name, const std::vector<std::string>& change) {
    const fs::path out = dir / name;
    std::vector<std::string> args = {"-in", in, "-out_dir", out.string(), "-results:format", "tsv",
                                     "-results:max_rs_peakgroup_qvalue", "0.01", "-matrix:max_rs_peakgroup_qvalue",
                                     "0.01", "-matrix:protein", "false"};
    args.insert(args.end(), change.begin(), change.end());
    const auto result = tableExport(args);
    EXPECT_EQ(result.exit_code, 0) << name << result.out << result.err;
    std::smatch match;
    static const std::regex rows("Wrote (\\d+) filtered result rows");
    EXPECT_TRUE(std::regex_search(result.out, match, rows)) << result.out;
    return std::make_pair(std::stoi(match[1]), readFile(out / "x.peptide.matrix.tsv"));
  };
  // The baseline run, without alignment, that every case is compared with.
  const auto plain = exported("plain", {});
  struct Case
  {
    std::string section;
    std::string max_alignment_pep; // empty: the default
    bool recovers;
  };
  for (const Case& c : {Case{"results", "", true}, Case{"results", "0", false}, Case{"matrix", "", true},
                        Case{"matrix", "0", false}})
  {
    std::vector<std::string> change = {"-" + c.section + ":use_alignment", "true"};
    if (!c.max_alignment_pep.empty()) change.insert(change.end(), {"-" + c.section + ":max_alignment_pep", c.max_alignment_pep});
    // Each case gets its own output directory: "results", "results0", "matrix" or "matrix0".
    const std::string name = c.section + c.max_alignment_pep;
    const auto aligned = exported(name, change);
    const bool results = c.section == "results";
    // Only the results section with the default max_alignment_pep adds rows, no case removes any,
    // and only a recovering matrix section changes the peptide matrix text.
    EXPECT_EQ(aligned.first > plain.first, results && c.recovers) << name << ": " << aligned.first << " rows";
    EXPECT_EQ(aligned.first < plain.first, false) << name;
    EXPECT_EQ(aligned.second != plain.second, !results && c.recovers) << name;
  }
}
