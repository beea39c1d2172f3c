// The stages after extraction: rescoring, inference and the exports of whole SweepPipeline runs on
// simulated runs. The results table is checked against the simulator's truth (recovery and
// empirical FDR at 1% estimated FDR), the rescoring beside mokapot on the same feature table, the
// Parquet form against the TSV form by pyarrow, and the tool's CWL description is run under Toil
// and must give the direct run's tables.
#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "SimulatedRunPair.h"
#include "TestSupport.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  std::string tool() { return ZelvorTest::toolBinary("SweepPipeline").string(); }

  // Two runs of the same peptides on different gradients, and their transition list.
  const SweepPipelineTest::SimulatedRunPair& twoRuns()
  {
    static SweepPipelineTest::SimulatedRunPair data(23, 1500);
    return data;
  }

  ZelvorTest::ProcessResult runTool(std::vector<std::string> args) { return SweepPipelineTest::runSweepPipeline(std::move(args)); }

  std::vector<std::string> entries(const fs::path& dir) { return SweepPipelineTest::folderEntries(dir); }

  bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
} // namespace

// A whole default run with progress shown: identifications at 1% FDR match the simulated truth;
// the run-owned working directory and its emptied parent are gone afterwards.
TEST(SweepPipelineResults, DefaultRunOnTwoSimulatedRuns)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir out;
  const auto r = ZelvorTest::run({tool(), "-in", data.a.string(), data.b.string(), "-tr", data.library.string(),
                                  "-out_dir", out.path().string(), "-threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\npeptides at 1% FDR: [1-9][0-9]*\n)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nproteins at 1% FDR: [1-9][0-9]*\n)"))) << r.out;
  // The labels of the default tasks and targets, in order.
  const std::vector<std::string> labels = {"peptide inference in 'global' context",
                                           "protein inference in 'global' context", "results export",
                                           "peptide matrix export", "protein matrix export"};
  std::size_t at = 0;
  for (const auto& label : labels)
  {
    at = r.out.find("Progress of '" + label + "'", at);
    EXPECT_NE(at, std::string::npos) << label << "\n" << r.out;
  }
  EXPECT_EQ(entries(out.path()),
            (std::vector<std::string>{"SweepPipeline.peptide.matrix.tsv", "SweepPipeline.protein.matrix.tsv",
                                      "SweepPipeline.results.tsv"}));

  const auto check = ZelvorTest::runPythonCheck(
    "check_sweep_results.py", {(out / "SweepPipeline.results.tsv").string(), "runA.mzML=" + data.truth_a.string(),
                               "runB.mzML=" + data.truth_b.string(), "--min-recovery", "0.5", "--max-fdp", "0.05"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  std::cout << check.out;

  // Every run and every inferred peptide of the matrix has a quantity (never an empty cell).
  const std::string matrix = ZelvorTest::readFile(out / "SweepPipeline.peptide.matrix.tsv");
  // Run columns in order of run name, whatever the (random) run identifiers.
  EXPECT_EQ(matrix.rfind("peptide\trunA.mzML\trunB.mzML\n", 0), 0u) << matrix.substr(0, 200);
  EXPECT_FALSE(contains(matrix, "\t\t") || contains(matrix, "\t\n")) << matrix;
}

// The companion programs chained on the kept working file (rescoring, inference, export) give the
// same tables as the workflow's own export.
// The same run given twice under two names: each copy keeps the identifications of the run alone.
// The small run leaves most decoys without a peak group; the q-values must count them.
TEST(SweepPipelineResults, IdenticalRunsKeepTheIdentificationsOfOne)
{
  ZelvorTest::ScratchDir dir;
  const fs::path a = dir / "first.mzML", b = dir / "second.mzML", library = dir / "library.tsv";
  const auto sim = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", a.string(),
                                    "-out_tsv", library.string(), "-out_truth", (dir / "truth.tsv").string(), "-seed",
                                    "1"});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  fs::copy_file(a, b);
  // Precursors at 1% FDR per run of a results table.
  const auto passing = [](const fs::path& table) {
    std::map<std::string, std::set<std::string>> by_run;
    std::istringstream lines(ZelvorTest::readFile(table));
    std::string line;
    std::vector<std::string> header;
    while (std::getline(lines, line))
    {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
      if (header.empty())
      {
        header = cells;
        continue;
      }
      std::map<std::string, std::string> row;
      for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
      if (row["decoy"] == "0" && std::stod(row["qvalue"]) <= 0.01) by_run[row["run"]].insert(row["precursor"]);
    }
    return by_run;
  };
  const auto one = runTool({"-in", a.string(), "-tr", library.string(), "-out_dir", (dir / "one").string()});
  ASSERT_EQ(one.exit_code, 0) << one.out << one.err;
  const auto two = runTool({"-in", a.string(), b.string(), "-tr", library.string(), "-out_dir", (dir / "two").string()});
  ASSERT_EQ(two.exit_code, 0) << two.out << two.err;
  const auto alone = passing(dir / "one" / "first.results.tsv")["first.mzML"];
  auto both = passing(dir / "two" / "SweepPipeline.results.tsv");
  EXPECT_GT(alone.size(), 30u);
  EXPECT_EQ(both["first.mzML"], alone);
  EXPECT_EQ(both["second.mzML"], alone);
  EXPECT_TRUE(std::regex_search(two.out, std::regex(R"(\npeptides at 1% FDR: [1-9][0-9]*\n)"))) << two.out;
}

TEST(SweepPipelineResults, CompanionProgramsChainedGiveTheSameTables)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir out;
  const auto r = runTool({"-in", data.a.string(), data.b.string(), "-tr", data.library.string(), "-out_dir",
                          out.path().string(), "-workflow:keep_intermediate_files", "true", "-threads", "2", "-test"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const fs::path grz = out / "chained.grz";
  fs::copy_file(out / "SweepPipeline_intermediates" / "workflow.grz", grz);
  const auto bin = [](const std::string& name) { return ZelvorTest::toolBinary(name).string(); };
  for (const auto& args : std::vector<std::vector<std::string>>{
         {bin("ResultRescorer"), "-in", grz.string()},
         {bin("ResultInference"), "-in", grz.string()},
         {bin("ResultTableExport"), "-in", grz.string(), "-out_dir", (out / "chained").string(), "-results:format", "tsv"}})
  {
    auto command = args;
    command.insert(command.end(), {"-no_progress", "-test"});
    const auto step = ZelvorTest::run(command);
    ASSERT_EQ(step.exit_code, 0) << args.front() << "\n" << step.out << step.err;
  }
  for (const std::string table : {"results.tsv", "peptide.matrix.tsv", "protein.matrix.tsv"})
  {
    EXPECT_EQ(ZelvorTest::readFile(out / "chained" / ("chained." + table)),
              ZelvorTest::readFile(out / ("SweepPipeline." + table)))
      << table;
  }
}

// Run-specific and experiment-wide tasks, the summary lines per run, and repeated levels.
TEST(SweepPipelineResults, InferenceContextsAndSummaries)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir out;
  const auto r = runTool({"-in", data.a.string(), data.b.string(), "-tr", data.library.string(), "-out_dir",
                          out.path().string(), "-Rescoring:level", "ms1ms2", "ms1ms2", "-Inference:protein:global",
                          "false", "-Inference:peptide:run_specific", "true", "-Inference:gene:experiment_wide",
                          "true", "-Export:results:run", "false", "-Export:matrix:peptide", "false",
                          "-Export:matrix:protein", "false"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The per-run lines follow in ascending order of the (random) run identifiers.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\npeptides at 1% FDR across all runs: [0-9]+\n)"
                                                  R"((runA\.mzML: [0-9]+ peptides\nrunB\.mzML: [0-9]+ peptides|)"
                                                  R"(runB\.mzML: [0-9]+ peptides\nrunA\.mzML: [0-9]+ peptides)\n)")))
    << r.out;
  // The simulated library names no genes: the task runs on no rows.
  EXPECT_TRUE(contains(r.out, "\ngenes at 1% FDR: 0\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "proteins at 1% FDR")) << r.out;
  // No export target: nothing at all (the emptied intermediates folder goes too).
  EXPECT_EQ(entries(out.path()), std::vector<std::string>{});
}

// Export settings: formats mixed, top_n limits, a single run's prefix.
TEST(SweepPipelineResults, ExportSettings)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  const std::vector<std::string> base = {"-in", data.a.string(), "-tr", data.library.string(), "-test"};
  auto withBase = [&](const fs::path& out, std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.push_back("-out_dir");
    args.push_back(out.string());
    args.insert(args.end(), more.begin(), more.end());
    return runTool(args);
  };

  // The same run with the results table as TSV and as Parquet: the same cells.
  auto r = withBase(dir / "tsv", {});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = withBase(dir / "parquet", {"-Export:results:format", "parquet", "-Export:matrix:peptide", "false",
                                 "-Export:matrix:precursor", "true", "-Export:matrix:protein", "false", "-Export:matrix:top_n", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(entries(dir / "parquet"),
            (std::vector<std::string>{"runA.precursor.matrix.tsv", "runA.results.parquet"}));
  const auto same = ZelvorTest::runPythonCheck(
    "check_glimra_table.py", {(dir / "parquet" / "runA.results.parquet").string(), (dir / "tsv" / "runA.results.tsv").string()});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;

  // The results table and the matrices each keep their own filter: a results table with its
  // decoys (of any peptide and protein q-value: this small library has no decoy peptide or protein
  // at 1%) leaves the matrices of the default run as they were.
  r = withBase(dir / "decoys", {"-Export:results:exclude_decoys", "false", "-Export:results:max_global_peptide_qvalue",
                                "1", "-Export:results:max_global_protein_qvalue", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = [](const fs::path& file) {
    const std::string text = ZelvorTest::readFile(file);
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_GT(lines(dir / "decoys" / "runA.results.tsv"), lines(dir / "tsv" / "runA.results.tsv"));
  const auto decoyRows = [](const fs::path& file) {
    std::istringstream text(ZelvorTest::readFile(file));
    std::string line;
    std::getline(text, line);
    std::istringstream header(line);
    std::size_t column = 0;
    for (std::string cell; std::getline(header, cell, '\t') && cell != "decoy";) ++column;
    std::size_t rows = 0;
    while (std::getline(text, line))
    {
      std::istringstream fields(line);
      std::string cell;
      for (std::size_t i = 0; i <= column; ++i) std::getline(fields, cell, '\t');
      rows += cell == "1";
    }
    return rows;
  };
  EXPECT_GT(decoyRows(dir / "decoys" / "runA.results.tsv"), 0u);
  EXPECT_EQ(decoyRows(dir / "tsv" / "runA.results.tsv"), 0u);
  for (const std::string table : {"runA.peptide.matrix.tsv", "runA.protein.matrix.tsv"})
  {
    EXPECT_EQ(ZelvorTest::readFile(dir / "decoys" / table), ZelvorTest::readFile(dir / "tsv" / table)) << table;
  }

  // top_n 0 is refused for a peptide matrix, after the results table was written. A run-specific
  // task over one run logs only that run's line.
  r = withBase(dir / "top0", {"-Export:matrix:top_n", "0", "-Inference:peptide:run_specific", "true"});
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nrunA\.mzML: [1-9][0-9]* peptides\n)"))) << r.out;
  EXPECT_FALSE(contains(r.out, "across all runs")) << r.out;
  EXPECT_TRUE(contains(r.err, "Parameter 'Export:matrix:top_n' must be >= 1 for peptide/protein/gene matrix export "
                              "and >= 0 for precursor export."))
    << r.err;
  EXPECT_TRUE(contains(r.err, "SweepPipeline failed. Intermediate workflow files were preserved in: ")) << r.err;
  EXPECT_TRUE(fs::exists(dir / "top0" / "runA.results.tsv"));
  EXPECT_FALSE(fs::exists(dir / "top0" / "runA.peptide.matrix.tsv"));
  EXPECT_EQ(entries(dir / "top0" / "SweepPipeline_intermediates").size(), 1u) << "working directory kept on failure";
}

// Protein names beyond ASCII reach the results table and the protein matrix intact, as valid UTF-8
// (pyarrow's full validation for Parquet; no control byte in TSV).
TEST(SweepPipelineResults, TextsBeyondAsciiReachTheTablesIntact)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  std::string library = ZelvorTest::readFile(data.library);
  const std::string plain = "SIM_PROT_", wide = "SIM_PR\xC3\x96T_\xCE\xB1";
  for (std::size_t at = library.find(plain); at != std::string::npos; at = library.find(plain, at + wide.size()))
  {
    library.replace(at, plain.size(), wide);
  }
  ZelvorTest::writeFile(dir / "library.tsv", library);
  for (const std::string format : {"parquet", "tsv"})
  {
    SCOPED_TRACE(format);
    const fs::path out = dir / format;
    const auto r = runTool({"-in", data.a.string(), "-tr", (dir / "library.tsv").string(), "-out_dir", out.string(),
                            "-test", "-Export:results:format", format, "-Export:matrix:format", format,
                            "-Export:matrix:peptide", "false"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto check = ZelvorTest::runPythonCheck(
      "check_table_texts.py",
      {wide, (out / ("runA.results." + format)).string(), (out / ("runA.protein.matrix." + format)).string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    std::cout << check.out;
  }
}

// Two runs: rescoring aligns each precursor's peak groups across them in the working file, and the
// results table with alignment recovery still holds the simulated truth.
TEST(SweepPipelineResults, AlignmentAcrossTheTwoRuns)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir out;
  const auto r = runTool({"-in", data.a.string(), data.b.string(), "-tr", data.library.string(), "-out_dir",
                          out.path().string(), "-threads", "2", "-workflow:keep_intermediate_files", "true",
                          "-Export:results:use_alignment", "true"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  SqliteDatabase db((out / "SweepPipeline_intermediates" / "workflow.grz").string(), SqliteDatabase::Mode::READ_ONLY);
  ASSERT_TRUE(db.tableExists("FEATURE_MS2_ALIGNMENT_CANDIDATE"));
  auto stmt = db.prepare("SELECT COUNT(*), SUM(f.PRECURSOR_ID = g.PRECURSOR_ID AND f.RUN_ID <> g.RUN_ID) FROM "
                         "FEATURE_MS2_ALIGNMENT_CANDIDATE a JOIN FEATURE f ON f.ID = a.FEATURE_ID JOIN FEATURE g ON "
                         "g.ID = a.REFERENCE_FEATURE_ID");
  ASSERT_TRUE(stmt.step());
  EXPECT_GT(stmt.getInt(0), 100);
  EXPECT_EQ(stmt.getInt(1), stmt.getInt(0));
  const auto check = ZelvorTest::runPythonCheck(
    "check_sweep_results.py", {(out / "SweepPipeline.results.tsv").string(), "runA.mzML=" + data.truth_a.string(),
                               "runB.mzML=" + data.truth_b.string(), "--min-recovery", "0.5", "--max-fdp", "0.05"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// The rescoring stage beside mokapot on the feature table of the same working file: peak groups
// at 1% FDR side by side, with their false discovery proportion against the truth.
TEST(SweepPipelineResults, RescoringBesideMokapot)
{
  ZelvorTest::ScratchDir dir;
  const std::string sim = ZelvorTest::testBinary("DiaRunSimulator").string();
  for (const char* run : {"runA", "runB"})
  {
    const std::string name = run;
    const auto r = ZelvorTest::run({sim, "-out_mzml", (dir / (name + ".mzML")).string(), "-out_tsv",
                                    (dir / (name + ".tsv")).string(), "-out_truth", (dir / (name + ".truth.tsv")).string(),
                                    "-seed", "5", "-windows", "16", "-gradient", name == "runA" ? "1200" : "1500",
                                    "-transitions", "6000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const auto r = runTool({"-in", (dir / "runA.mzML").string(), (dir / "runB.mzML").string(), "-tr",
                          (dir / "runA.tsv").string(), "-out_dir", (dir / "out").string(),
                          "-workflow:keep_intermediate_files", "true", "-threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto compare = ZelvorTest::runPythonCheck(
    "compare_sweep_rescoring_with_mokapot.py",
    {"compare", (dir / "out" / "SweepPipeline_intermediates" / "workflow.grz").string(),
     "runA.mzML=" + (dir / "runA.truth.tsv").string(), "runB.mzML=" + (dir / "runB.truth.tsv").string()});
  if (compare.exit_code == 3)
  {
    ZELVOR_SKIP_MISSING_CHECKER() << compare.out;
  }
  EXPECT_EQ(compare.exit_code, 0) << compare.out << compare.err;
  std::cout << compare.out;
}

// The CWL description that the tool writes runs a two-run analysis under Toil (single-machine
// batch system) and gives the same tables as the direct run.
TEST(SweepPipelineResults, CwlDescriptionUnderToil)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  auto r = ZelvorTest::run({tool(), "-write_cwl", dir.path().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path cwl = dir / "SweepPipeline.cwl";
  ASSERT_TRUE(fs::exists(cwl));

  const fs::path direct = dir / "direct";
  fs::create_directories(direct);
  r = ZelvorTest::run({tool(), "-in", data.a.string(), data.b.string(), "-tr", data.library.string(), "-out_dir",
                       "results", "-test", "-no_progress"},
                      {}, direct);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const fs::path job = dir / "job.json";
  ZelvorTest::writeFile(job, "{\"in\": [{\"class\": \"File\", \"path\": \"" + data.a.string() +
                               "\"}, {\"class\": \"File\", \"path\": \"" + data.b.string() +
                               "\"}], \"tr\": {\"class\": \"File\", \"path\": \"" + data.library.string() +
                               "\"}, \"out_dir\": \"results\", \"test\": true, \"no_progress\": true}\n");
  const auto toil = ZelvorTest::runPythonCheck(
    "run_cwl_toil.py", {cwl.string(), job.string(), (dir / "toil").string(), ZelvorTest::toolBinary("SweepPipeline").parent_path().string()});
  if (toil.exit_code == 3)
  {
    ZELVOR_SKIP_MISSING_CHECKER() << toil.out;
  }
  ASSERT_EQ(toil.exit_code, 0) << toil.out << toil.err;
  for (const char* table : {"SweepPipeline.results.tsv", "SweepPipeline.peptide.matrix.tsv",
                            "SweepPipeline.protein.matrix.tsv"})
  {
    const fs::path ours = dir / "toil" / "out" / "results" / table;
    ASSERT_TRUE(fs::exists(ours)) << table << "\n" << toil.out;
    EXPECT_EQ(ZelvorTest::readFile(ours), ZelvorTest::readFile(direct / "results" / table)) << table;
  }
}
