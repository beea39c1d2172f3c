// SweepPipeline front end run as a process: the parameter file against a golden copy and the
// XML schema, the exit codes and messages of the input and library-mode checks, the working
// directory (lock, kept on failure), and AUTO library preparation on a simulated list checked
// with Python's sqlite3 and pyteomics.
#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/FileLock.h>

#include "SimulatedRunPair.h"
#include "TestSupport.h"

#include <algorithm>
#include <fstream>
#include <regex>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  std::string tool() { return ZelvorTest::toolBinary("SweepPipeline").string(); }

  // One simulated run and its transition list (no decoys), made once.
  struct SimulatedData
  {
    ZelvorTest::ScratchDir dir;
    fs::path mzml, tsv;
    SimulatedData()
    {
      mzml = dir / "run.mzML";
      tsv = dir / "library.tsv";
      const auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", mzml.string(),
                                      "-out_tsv", tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-windows",
                                      "8", "-gradient", "600", "-transitions", "600"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
  };

  const SimulatedData& simulated()
  {
    static SimulatedData data;
    return data;
  }

  ZelvorTest::ProcessResult runTool(std::vector<std::string> args)
  {
    args.insert(args.begin(), tool());
    args.push_back("-no_progress");
    return ZelvorTest::run(args);
  }

  fs::path writeFasta(const fs::path& dir)
  {
    const fs::path path = dir / "db.fasta";
    ZelvorTest::writeFile(path, ">sp|P1|ONE\nMKWVTFISLLLLFSSAYSRGVFRRDTHKSEIAHRFKDLGEEHFK\n>sp|P2|TWO\nMCDEFGHIKLMNPQCSTVWYR\n");
    return path;
  }
} // namespace

TEST(SweepPipelineIni, MatchesGoldenAndSchema)
{
  ZelvorTest::ScratchDir dir;
  const fs::path ini = dir / "SweepPipeline.ini";
  const auto r = ZelvorTest::run({tool(), "-write_ini", ini.string(), "-test"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The tool version is the only line that may differ between builds.
  const std::regex version(R"(<ITEM name="version" value="[^"]*")");
  const auto normalized = [&](const fs::path& p) {
    return std::regex_replace(ZelvorTest::readFile(p), version, R"(<ITEM name="version" value="")");
  };
  EXPECT_EQ(normalized(ini), normalized(ZelvorTest::sourcePath("tests/tools/SweepPipeline/SweepPipeline.golden.ini")));
  // Read back, the file is taken whole: no key of its nested sections is called unknown.
  const auto back = ZelvorTest::run({tool(), "-ini", ini.string(), "-in", (dir / "absent.mzML").string(), "-tr",
                                     (dir / "absent.tsv").string(), "-out_dir", (dir / "out").string()});
  EXPECT_EQ(back.exit_code, 1) << back.err;
  EXPECT_EQ(back.err.find("Unknown"), std::string::npos) << back.err;

  const auto xsd = ZelvorTest::sharedData("ctd/Param_1_7_0.xsd");
  if (xsd.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "shared data not available: ctd/Param_1_7_0.xsd";
  const auto check = ZelvorTest::runPythonCheck("validate_xsd.py", {xsd.string(), ini.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// Exit codes and messages of the checks before and around library preparation.
TEST(SweepPipelineRun, ExitCodesOfTheChecks)
{
  const auto& data = simulated();
  ZelvorTest::ScratchDir dir;
  const std::string fasta = writeFasta(dir.path()).string();
  const std::string unknown = (dir / "library.dat").string();
  ZelvorTest::writeFile(unknown, "something\n");
  const std::string mzml = data.mzml.string(), tsv = data.tsv.string();
  const std::string before = "SweepPipeline failed before creating a workflow working directory.";
  const std::string preserved = "SweepPipeline failed. Intermediate workflow files were preserved in: ";
  // A run-owned working directory that holds nothing but its lock is removed.
  const std::string nothing_written = "SweepPipeline failed before writing any workflow file.";
  const std::string cal = "-TargetedDataExtraction:Calibration:";
  const std::string ag = "-PeptideQueryParameters:AssayGenerator:";

  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
    {"FASTA with rt_norm", {"-tr", fasta, cal + "rt_norm", "x.trafoXML"}, 6,
     {"External linear-iRT, rt_norm, or priority-sampling RT files are not accepted", before}},
    {"FASTA without auto_irt and a window", {"-tr", fasta, cal + "auto_irt:enabled", "false"}, 6,
     {"which only auto_irt maps to run RT", before}},
    {"FASTA without auto_irt, whole RT range: prediction is not built",
     {"-tr", fasta, cal + "auto_irt:enabled", "false", "-TargetedDataExtraction:rt_extraction_window", "-1"}, 14,
     {"Auto-detected predicted library mode from FASTA input.", "precursors after digestion", nothing_written}},
    {"FASTA with an instrument index out of range",
     {"-tr", fasta, "-PeptideQueryParameters:LibraryPrediction:instrument_index", "8"}, 6, {}},
    {"FASTA with a precursor charge 0",
     {"-tr", fasta, "-PeptideQueryParameters:LibraryPrediction:precursor_charges", "0", "2"}, 6, {}},
    {"FASTA with max length below min",
     {"-tr", fasta, "-PeptideQueryParameters:LibraryPrediction:min_peptide_length", "10",
      "-PeptideQueryParameters:LibraryPrediction:max_peptide_length", "8"},
     6, {"max_peptide_length must be >= min_peptide_length."}},
    {"explicit type mismatch", {"-tr", tsv, "-tr_type", "pqp"}, 6,
     {"Explicit library type '-tr_type pqp' does not match the detected file type 'tsv' for '" + tsv +
        "'. Use '-tr_type tsv' or omit '-tr_type' to auto-detect.",
      before}},
    {"undetectable type", {"-tr", unknown}, 6, {"Could not determine input file type for '-tr'."}},
    {"predicted mode on a TSV", {"-tr", tsv, "-workflow:library_mode", "predicted"}, 6,
     {"workflow:library_mode=predicted requires FASTA input for '-tr'."}},
    {"FASTA in transition_list mode", {"-tr", fasta, "-workflow:library_mode", "transition_list"}, 6,
     {"FASTA input for '-tr' requires workflow:library_mode=auto or predicted."}},
    {"reusable library path without FASTA",
     {"-tr", tsv, "-PeptideQueryParameters:LibraryPrediction:out", (dir / "r.pqp").string()}, 6,
     {"PeptideQueryParameters:LibraryPrediction:out is only valid when the resolved workflow library mode is "
      "predicted."}},
    {"prepared_pqp without decoys", {"-tr", tsv, "-workflow:library_mode", "prepared_pqp"}, 11,
     {"Using prepared_pqp library mode.",
      "The prepared library does not contain decoy transitions. SweepPipeline rescoring requires a target/decoy "
      "library.",
      preserved}},
    {"fragment charge 0", {"-tr", tsv, ag + "allowed_fragment_charges", "0,1"}, 6,
     {"PeptideQueryParameters:AssayGenerator:allowed_fragment_charges must list fragment charges of at least 1"}},
    {"decoy fragment charge text", {"-tr", tsv, "-PeptideQueryParameters:DecoyGenerator:allowed_fragment_charges", "1,x"},
     6, {"PeptideQueryParameters:DecoyGenerator:allowed_fragment_charges must list fragment charges of at least 1"}},
    {"min transitions above max", {"-tr", tsv, ag + "min_transitions", "7"}, 6,
     {"PeptideQueryParameters:AssayGenerator:min_transitions must not be greater than "
      "PeptideQueryParameters:AssayGenerator:max_transitions."}},
    {"precursor limits crossed", {"-tr", tsv, ag + "precursor_lower_mz_limit", "1300"}, 6,
     {"PeptideQueryParameters:AssayGenerator:precursor_lower_mz_limit must not be greater than "
      "PeptideQueryParameters:AssayGenerator:precursor_upper_mz_limit."}},
    {"product limits crossed", {"-tr", tsv, ag + "product_upper_mz_limit", "100"}, 6,
     {"PeptideQueryParameters:AssayGenerator:product_lower_mz_limit must not be greater than"}},
    {"the same run twice", {"-in", mzml, mzml, "-tr", tsv}, 6,
     {"The runs '" + mzml + "' and '" + mzml + "' (parameter '-in') have the same name '" +
      data.mzml.filename().string() + "'"}},
    {"outer loop threads beyond -threads",
     {"-tr", tsv, "-threads", "2", "-TargetedDataExtraction:outer_loop_threads", "100000"}, 0,
     {"Warning: 'TargetedDataExtraction:outer_loop_threads' 100000 is more than the 2 threads of this run "
      "(-threads); using 2."}},
    {"transition list prepared, whole run", {"-tr", tsv}, 0,
     {"Reusing the normalized PQP from AUTO library detection for empirical assay preparation.",
      "peptides at 1% FDR: ", "proteins at 1% FDR: "}},
  };
  int index = 0;
  for (const auto& c : cases)
  {
    const fs::path out = dir / ("out" + std::to_string(index++));
    std::vector<std::string> args = {"-out_dir", out.string()};
    if (std::find(c.args.begin(), c.args.end(), "-in") == c.args.end()) args.insert(args.end(), {"-in", mzml});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runTool(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
    for (const auto& m : c.messages)
    {
      EXPECT_NE((r.out + r.err).find(m), std::string::npos) << c.name << ": missing '" << m << "'\n" << r.out << r.err;
    }
    if (!c.messages.empty() && (c.messages.back() == before || c.messages.back() == nothing_written))
    {
      EXPECT_FALSE(fs::exists(out / "SweepPipeline_intermediates")) << c.name;
    }
    if (c.exit_code == 6)
    {
      EXPECT_EQ(ZelvorTest::treeEntries(out), std::vector<std::string>{}) << c.name << ": nothing left";
    }
    if (c.exit_code == 0)
    {
      // A successful run leaves no empty intermediates folder, and -no_progress shows no progress.
      EXPECT_FALSE(fs::exists(out / "SweepPipeline_intermediates")) << c.name;
      EXPECT_EQ((r.out + r.err).find("Progress of"), std::string::npos) << c.name << "\n" << r.out << r.err;
    }
  }
}

// AUTO mode on a list without decoys: normalized, then assays and decoys into the kept directory.
TEST(SweepPipelineRun, AutoModePreparesTargetsAndDecoys)
{
  const auto& data = simulated();
  ZelvorTest::ScratchDir dir;
  const auto r = runTool({"-in", data.mzml.string(), "-tr", data.tsv.string(), "-out_dir", dir.path().string(),
                          "-workflow:keep_intermediate_files", "true"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Auto-detected transition_list library input because no decoy transitions were found."),
            std::string::npos)
    << r.out;
  const fs::path library = dir / "SweepPipeline_intermediates" / "prepared_library.pqp";
  ASSERT_TRUE(fs::exists(library)) << r.out << r.err;
  const auto check = ZelvorTest::runPythonCheck("check_prepared_library.py", {library.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // A second run on the prepared library (decoys present) takes it as prepared.
  ZelvorTest::ScratchDir second;
  const auto again = runTool({"-in", data.mzml.string(), "-tr", library.string(), "-out_dir", second.path().string()});
  EXPECT_NE(again.out.find("Auto-detected prepared_pqp library input because decoy transitions are already present."),
            std::string::npos)
    << again.out << again.err;
}

// Two runs sharing a kept working directory: the second stops before touching it.
TEST(SweepPipelineRun, SharedKeptDirectoryIsLocked)
{
  const auto& data = simulated();
  ZelvorTest::ScratchDir dir;
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  ZelvorTest::writeFile(shared / "prepared_library.pqp", "first run's file");
  {
    FileLock held((shared / WorkingDirectory::LOCK_FILE_NAME).string()); // the first run
    const auto r = runTool({"-in", data.mzml.string(), "-tr", data.tsv.string(), "-out_dir", (dir / "out").string(),
                            "-workflow:keep_intermediate_files", "true", "-workflow:intermediate_dir", shared.string()});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NE(r.err.find("Error: Unable to write file (" + shared.string() +
                         ": the working directory is in use by another SweepPipeline run"),
              std::string::npos)
      << r.err;
    EXPECT_NE(r.err.find("SweepPipeline failed before creating a workflow working directory."), std::string::npos);
    EXPECT_EQ(ZelvorTest::readFile(shared / "prepared_library.pqp"), "first run's file");
  }
  // Released: the next run works there.
  const auto r = runTool({"-in", data.mzml.string(), "-tr", data.tsv.string(), "-out_dir", (dir / "out").string(),
                          "-workflow:keep_intermediate_files", "true", "-workflow:intermediate_dir", shared.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(ZelvorTest::readFile(shared / "prepared_library.pqp"), "first run's file");
}

// A full disk ends with exit 5 naming the file and the cause, in both working formats; a run that
// failed before writing any working file leaves nothing below a new out_dir.
TEST(SweepPipelineRun, FullDiskIsAnOutputThatCannotBeWritten)
{
  const auto& data = simulated();
  for (const std::string format : {"sqlite", "parquet"})
  {
    ZelvorTest::ScratchDir dir;
    const fs::path out = dir / "out";
    const auto r = ZelvorTest::runWithFileSizeLimit(
      20000, {ZelvorTest::toolBinary("SweepPipeline").string(), "-in", data.mzml.string(), "-tr", data.tsv.string(),
              "-out_dir", out.string(), "-workflow:working_format", format, "-no_progress"});
    EXPECT_EQ(r.exit_code, 5) << format << ": " << r.err;
    EXPECT_NE(r.err.find("Error: Unable to write file (" + out.string() + "/SweepPipeline_intermediates/"),
              std::string::npos)
      << format << ": " << r.err;
    // The library is written first: straight into the working file when it is not kept (SQLite).
    const std::string written_first = format == "sqlite" ? "/workflow.grz: " : "/prepared_library.pqp: ";
    EXPECT_NE(r.err.find(written_first), std::string::npos) << format << ": " << r.err;
    EXPECT_NE(r.err.find("SweepPipeline failed before writing any workflow file."), std::string::npos) << r.err;
    EXPECT_TRUE(ZelvorTest::treeEntries(dir.path()).empty())
      << format << ": " << testing::PrintToString(ZelvorTest::treeEntries(dir.path()));
  }
}

// A full disk while the working file takes the feature rows of a later run, or the scores after
// them (size limits across the working file's growth): exit 5 naming the file and the cause, on
// one thread and with the early rows written beside the library. The kept working file is back
// at its last commit with no journal beside it, and one that lacks feature rows is refused as
// incomplete.
TEST(SweepPipelineRun, FullDiskInTheWorkingFilesLaterTransactions)
{
  SweepPipelineTest::SimulatedRunPair data(3, 3000);
  ZelvorTest::ScratchDir dir;
  const auto sweep = [&](const fs::path& out, const std::string& threads, std::size_t limit) {
    const std::vector<std::string> args = {tool(), "-in", data.a.string(), data.b.string(), "-tr",
                                           data.library.string(), "-out_dir", out.string(), "-threads", threads,
                                           "-workflow:keep_intermediate_files", "true", "-no_progress"};
    return limit ? ZelvorTest::runWithFileSizeLimit(limit, args) : ZelvorTest::run(args);
  };
  ASSERT_EQ(sweep(dir / "full", "1", 0).exit_code, 0);
  const fs::path full = dir / "full" / "SweepPipeline_intermediates";
  const std::size_t library_size = fs::file_size(full / "prepared_library.pqp");
  const std::size_t final_size = fs::file_size(full / "workflow.grz");
  const long long all_rows = SweepPipelineTest::sqliteCount(full / "workflow.grz", "'SELECT COUNT(*) FROM FEATURE'");

  bool some_rows_kept = false;
  for (const std::string threads : {"1", "2"})
  {
    for (const double share : {0.15, 0.35, 0.55, 0.75, 0.95})
    {
      const std::size_t limit = library_size + static_cast<std::size_t>(share * (final_size - library_size));
      SCOPED_TRACE(threads + " threads, limit " + std::to_string(limit));
      const fs::path out = dir / ("limited" + threads + "_" + std::to_string(limit));
      const fs::path kept = out / "SweepPipeline_intermediates";
      const auto r = sweep(out, threads, limit);
      EXPECT_EQ(r.exit_code, 5) << r.err;
      EXPECT_NE(r.err.find("Error: Unable to write file (" + (kept / "workflow.grz").string() + ": "), std::string::npos)
        << r.err;
      EXPECT_NE(r.err.find("(File too large))"), std::string::npos) << r.err;
      EXPECT_EQ(SweepPipelineTest::folderEntries(kept),
                (std::vector<std::string>{"prepared_library.pqp", "workflow.grz", "workflow.lock"}));
      // Read by Python's sqlite3 (after the look for a journal, which opening would play back):
      // sound, and no larger than its pages.
      const auto sound = ZelvorTest::run({ZelvorTest::python().string(), "-c",
                                          "import os, sqlite3, sys\n"
                                          "con = sqlite3.connect(sys.argv[1])\n"
                                          "pages = con.execute('PRAGMA page_count').fetchone()[0]\n"
                                          "size = con.execute('PRAGMA page_size').fetchone()[0]\n"
                                          "print(con.execute('PRAGMA quick_check').fetchone()[0], "
                                          "os.path.getsize(sys.argv[1]) == pages * size)\n",
                                          (kept / "workflow.grz").string()});
      EXPECT_EQ(sound.out, "ok True\n") << sound.err;
      const long long rows = SweepPipelineTest::sqliteCount(kept / "workflow.grz", "'SELECT COUNT(*) FROM FEATURE'");
      if (rows == all_rows) continue; // the rescoring's writes failed
      some_rows_kept = some_rows_kept || rows > 0;
      const auto rescored = ZelvorTest::run({ZelvorTest::toolBinary("ResultRescorer").string(), "-in",
                                             (kept / "workflow.grz").string(), "-no_progress"});
      EXPECT_EQ(rescored.exit_code, 3) << rescored.err;
      EXPECT_NE(rescored.err.find("incomplete: the run that wrote it did not finish"), std::string::npos)
        << rescored.err;
    }
  }
  EXPECT_TRUE(some_rows_kept) << "no limit fell after the first run's feature rows";
}

// The library given as one of the working files of the kept directory (the prepared library of
// an earlier run) is refused before the run writes there.
TEST(SweepPipelineRun, LibraryThatIsAWorkingFileIsRefused)
{
  const auto& data = simulated();
  ZelvorTest::ScratchDir dir;
  const fs::path kept = dir / "kept";
  const std::vector<std::string> keep = {"-out_dir", (dir / "out").string(), "-workflow:keep_intermediate_files",
                                         "true", "-workflow:intermediate_dir", kept.string()};
  std::vector<std::string> first = {"-in", data.mzml.string(), "-tr", data.tsv.string()};
  first.insert(first.end(), keep.begin(), keep.end());
  ASSERT_EQ(runTool(first).exit_code, 0);
  const fs::path library = kept / "prepared_library.pqp";
  const std::string before = ZelvorTest::readFile(library);
  std::vector<std::string> again = {"-in", data.mzml.string(), "-tr", library.string()};
  again.insert(again.end(), keep.begin(), keep.end());
  const auto r = runTool(again);
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_NE(r.err.find("(parameter '-tr') is the working file '" + library.string() + "' of this run"),
            std::string::npos)
    << r.err;
  EXPECT_EQ(ZelvorTest::readFile(library), before);
}

// With more than one thread the first run loads beside the library preparation and the library is
// written beside the extraction's start; what fails is reported as on one thread: the library
// (its preparation, then its writing) before the run, the run's fault by its own message.
TEST(SweepPipelineRun, FailuresOfTheRunLoadedBesideTheLibrary)
{
  const auto& data = simulated();
  ZelvorTest::ScratchDir dir;
  const std::string text = ZelvorTest::readFile(data.mzml);
  const std::string cut = (dir / "cut.mzML").string();
  ZelvorTest::writeFile(cut, text.substr(0, text.size() / 2));
  const std::string blocked = (dir / "blocked").string(); // a folder where the library would go
  fs::create_directories(dir / "blocked" / "prepared_library.pqp");
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
    {"library refused, run cut", {"-in", cut, "-tr", data.tsv.string(), "-workflow:library_mode", "prepared_pqp"}, 11,
     "The prepared library does not contain decoy transitions."},
    {"run cut", {"-in", cut, "-tr", data.tsv.string()}, 3, cut + " (line "},
    {"library not writable, run cut",
     {"-in", cut, "-tr", data.tsv.string(), "-workflow:keep_intermediate_files", "true", "-workflow:intermediate_dir",
      blocked},
     5, "Unable to write file (" + blocked + "/prepared_library.pqp: "},
    {"assay option refused, run cut",
     {"-in", cut, "-tr", data.tsv.string(), "-PeptideQueryParameters:AssayGenerator:min_transitions", "7"}, 6,
     "min_transitions must not be greater than"},
  };
  int index = 0;
  for (const auto& c : cases)
  {
    for (const char* threads : {"1", "3"})
    {
      const fs::path out = dir / ("out" + std::to_string(index++));
      std::vector<std::string> args = {"-out_dir", out.string(), "-threads", threads};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto r = runTool(args);
      EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ", threads " << threads << "\n" << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << ", threads " << threads << "\n"
                                                                    << r.out << r.err;
    }
  }
}
