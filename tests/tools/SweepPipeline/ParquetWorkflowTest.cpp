// The Parquet working format: the GRZPQ archive "workflow.grzpq" through extraction, rescoring,
// inference and the exports, compared with the SQLite working format on the same simulated runs;
// the feature-score tables and the archive are read back with pyarrow.
#include "SimulatedRunPair.h"
#include "TestSupport.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

  const SweepPipelineTest::SimulatedRunPair& simulatedRuns()
  {
    static SweepPipelineTest::SimulatedRunPair data(31, 1500);
    return data;
  }

  ZelvorTest::ProcessResult runTool(std::vector<std::string> args) { return SweepPipelineTest::runSweepPipeline(std::move(args)); }

  std::vector<std::string> entries(const fs::path& dir) { return SweepPipelineTest::folderEntries(dir); }

  // The first column of a matrix (the peptides), without the header.
  std::set<std::string> matrixRows(const fs::path& path)
  {
    std::istringstream in(ZelvorTest::readFile(path));
    std::set<std::string> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) rows.insert(line.substr(0, line.find('\t')));
    return rows;
  }

  // The "... at 1% FDR: N" summary lines of a run's log.
  std::vector<std::string> fdrLines(const std::string& log)
  {
    std::vector<std::string> lines;
    const std::regex line(R"((peptides|proteins) at 1% FDR: [0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    {
      lines.push_back(it->str());
    }
    return lines;
  }

  bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
} // namespace

// Both working formats on the same runs: the same identifications, the same matrices; the Parquet
// run's feature-score tables and its kept archive have the documented schemas.
TEST(SweepPipelineParquet, SameIdentificationsAsSqlite)
{
  const auto& data = simulatedRuns();
  ZelvorTest::ScratchDir out;
  auto runFormat = [&](const std::string& format, std::vector<std::string> more) {
    std::vector<std::string> args = {"-in",       data.a.string(), data.b.string(),
                                     "-tr",       data.library.string(),
                                     "-out_dir",  (out / format).string(),
                                     "-workflow:working_format", format,
                                     "-workflow:keep_intermediate_files", "true",
                                     "-Export:parquet:run", "true",
                                     "-threads", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return runTool(args);
  };
  const auto sqlite = runFormat("sqlite", {});
  ASSERT_EQ(sqlite.exit_code, 0) << sqlite.out << sqlite.err;
  const auto parquet = runFormat("parquet", {"-TargetedDataExtraction:write_chromatograms", "true"});
  ASSERT_EQ(parquet.exit_code, 0) << parquet.out << parquet.err;

  EXPECT_FALSE(fdrLines(parquet.out).empty()) << parquet.out;
  EXPECT_EQ(fdrLines(parquet.out), fdrLines(sqlite.out));
  for (const char* matrix : {"SweepPipeline.peptide.matrix.tsv", "SweepPipeline.protein.matrix.tsv"})
  {
    const auto rows = matrixRows(out / "parquet" / matrix);
    EXPECT_FALSE(rows.empty()) << matrix;
    EXPECT_EQ(rows, matrixRows(out / "sqlite" / matrix)) << matrix;
  }
  EXPECT_EQ(entries(out / "parquet"),
            (std::vector<std::string>{"SweepPipeline.peptide.matrix.tsv", "SweepPipeline.precursor.feature.scores.parquet",
                                      "SweepPipeline.protein.matrix.tsv", "SweepPipeline.results.tsv",
                                      "SweepPipeline.transition.feature.scores.parquet",
                                      "SweepPipeline_intermediates", "runA.chrom.xic", "runB.chrom.xic"}));
  // The kept directory: the library and the committed archive, no leftovers of the commit.
  EXPECT_EQ(entries(out / "parquet" / "SweepPipeline_intermediates"),
            (std::vector<std::string>{"prepared_library.pqp", "workflow.grzpq", "workflow.lock"}));

  const auto recovery = ZelvorTest::runPythonCheck(
    "check_sweep_results.py", {(out / "parquet" / "SweepPipeline.results.tsv").string(),
                               "runA.mzML=" + data.truth_a.string(), "runB.mzML=" + data.truth_b.string(),
                               "--min-recovery", "0.5", "--max-fdp", "0.05"});
  EXPECT_EQ(recovery.exit_code, 0) << recovery.out << recovery.err;

  // Independent reads with pyarrow.
  const std::vector<std::vector<std::string>> checks = {
    {"features", (out / "parquet" / "SweepPipeline.precursor.feature.scores.parquet").string()},
    {"transitions", (out / "parquet" / "SweepPipeline.transition.feature.scores.parquet").string()},
    {"archive", (out / "parquet" / "SweepPipeline_intermediates" / "workflow.grzpq").string()},
    {"trace", (out / "parquet" / "runA.chrom.xic").string(), "retention_time_array"},
  };
  std::vector<std::string> outputs;
  for (const auto& args : checks)
  {
    const auto check = ZelvorTest::runPythonCheck("check_grzpq.py", args);
    if (check.exit_code != 0 && contains(check.err, "No module named"))
    {
      ZELVOR_SKIP_MISSING_CHECKER() << "pyarrow is not installed: " << check.err;
    }
    EXPECT_EQ(check.exit_code, 0) << args[0] << "\n" << check.out << check.err;
    outputs.push_back(check.out);
  }
  // The archive holds the rescoring and the inference results.
  for (const char* table : {"\"score_ms2\": ", "\"score_peptide\": ", "\"score_protein\": ", "\"feature_transition\": "})
  {
    EXPECT_TRUE(contains(outputs[2], table)) << table << "\n" << outputs[2];
  }
  // The same feature-score rows as from the SQLite working file.
  const auto same = ZelvorTest::runPythonCheck(
    "check_grzpq.py", {"features", (out / "sqlite" / "SweepPipeline.precursor.feature.scores.parquet").string()});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  const std::regex rows(R"("rows": [0-9]+)");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(outputs[0], a, rows)) << outputs[0];
  ASSERT_TRUE(std::regex_search(same.out, b, rows)) << same.out;
  EXPECT_EQ(a.str(), b.str());
}

// A failure after inference: the archive is committed with what was stored, never half-written;
// a run-owned directory skips the commit on success; peptidoform inference is refused.
TEST(SweepPipelineParquet, FailuresAndRunOwnedDirectory)
{
  const auto& data = simulatedRuns();
  ZelvorTest::ScratchDir out;
  const std::vector<std::string> base = {"-in", data.a.string(), "-tr", data.library.string(),
                                         "-workflow:working_format", "parquet", "-test"};
  auto withBase = [&](const fs::path& dir, std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.push_back("-out_dir");
    args.push_back(dir.string());
    args.insert(args.end(), more.begin(), more.end());
    return runTool(args);
  };

  // top_n 0 fails the peptide matrix after inference: the error path commits the archive.
  auto r = withBase(out / "failed", {"-Export:matrix:top_n", "0", "-workflow:keep_intermediate_files", "true"});
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Parameter 'Export:matrix:top_n' must be >= 1")) << r.err;
  EXPECT_TRUE(fs::exists(out / "failed" / "runA.results.tsv"));
  const fs::path kept = out / "failed" / "SweepPipeline_intermediates";
  EXPECT_EQ(entries(kept), (std::vector<std::string>{"prepared_library.pqp", "workflow.grzpq", "workflow.lock"}));
  const auto archive = ZelvorTest::runPythonCheck("check_grzpq.py", {"archive", (kept / "workflow.grzpq").string()});
  if (archive.exit_code != 0 && contains(archive.err, "No module named"))
  {
    ZELVOR_SKIP_MISSING_CHECKER() << "pyarrow is not installed: " << archive.err;
  }
  EXPECT_EQ(archive.exit_code, 0) << archive.out << archive.err;
  EXPECT_TRUE(contains(archive.out, "\"score_peptide\": ")) << archive.out;

  // A second run in the kept directory replaces the stale archive.
  r = withBase(out / "failed", {"-workflow:keep_intermediate_files", "true", "-Export:matrix:peptide", "false",
                                "-Export:matrix:protein", "false"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(entries(kept), (std::vector<std::string>{"prepared_library.pqp", "workflow.grzpq", "workflow.lock"}));

  // The second run's file is cut short: the failure during extraction leaves no archive (the
  // stale one was removed first, the new one never committed) and nothing else behind.
  {
    const std::string whole = ZelvorTest::readFile(data.a);
    std::ofstream(out / "cut.mzML", std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  r = runTool({"-in", data.a.string(), (out / "cut.mzML").string(), "-tr", data.library.string(), "-out_dir",
               (out / "failed").string(), "-workflow:working_format", "parquet", "-workflow:keep_intermediate_files",
               "true", "-test"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Run 1 ('")) << "the first run was extracted\n" << r.out;
  EXPECT_EQ(entries(kept), (std::vector<std::string>{"prepared_library.pqp", "workflow.lock"}));

  // Run-owned directory: no commit, and the directory is removed.
  r = withBase(out / "owned", {"-Export:matrix:peptide", "false", "-Export:matrix:protein", "false"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Skipping workflow.grzpq repack because the run-owned intermediate directory will be "
                              "removed on success."))
    << r.out;
  EXPECT_TRUE(entries(out / "owned" / "SweepPipeline_intermediates").empty());

  // Peptidoform inference is refused before extraction: no archive is written.
  r = withBase(out / "ipf", {"-Inference:peptidoform:run", "true", "-workflow:keep_intermediate_files", "true"});
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "workflow:working_format parquet does not support peptidoform/IPF inference. Use "
                              "workflow:working_format sqlite."))
    << r.err;
  EXPECT_FALSE(fs::exists(out / "ipf" / "SweepPipeline_intermediates" / "workflow.grzpq"));
}
