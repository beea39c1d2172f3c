// TargetedMapSlicer run as a process on simulated DIA runs: .xipm files checked with pyarrow
// (layout, run numbers, per-run names, batch sizes, whole-run extraction), the option checks,
// a failed run leaving no output, per-run debug names; in-process: the subsection defaults and
// the naming helpers.
#include "DRUVTargetedMapSlicer.h"

#include <zelvor/base/Exception.h>

#include "TestSupport.h"

#include <regex>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  std::string tool() { return ZelvorTest::toolBinary("TargetedMapSlicer").string(); }

  // Two simulated runs (a.mzML, b.mzML) sharing one transition list, made once.
  struct SimulatedRuns
  {
    ZelvorTest::ScratchDir dir;
    fs::path a, b, tsv;
    SimulatedRuns()
    {
      a = dir / "a.mzML";
      b = dir / "b.mzML";
      tsv = dir / "library.tsv";
      for (const auto& [run, seed] : {std::pair{a, "7"}, std::pair{b, "7"}})
      {
        const auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(),
                                        "-out_tsv", tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-seed",
                                        seed, "-windows", "8", "-gradient", "600", "-transitions", "600"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
      }
    }
  };

  const SimulatedRuns& runs()
  {
    static SimulatedRuns data;
    return data;
  }

  ZelvorTest::ProcessResult runTool(std::vector<std::string> args, const fs::path& cwd = {})
  {
    args.insert(args.begin(), tool());
    args.push_back("-no_progress");
    return ZelvorTest::run(args, {}, cwd);
  }

  std::string describe(const ZelvorTest::ProcessResult& r) { return r.out + "\n" + r.err; }

  void expectPython(const std::vector<std::string>& args)
  {
    const auto r = ZelvorTest::runPythonCheck("check_xipm.py", args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
} // namespace

TEST(TargetedMapSlicer, SharedOutputOpensInPyarrowWithDocumentedColumns)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "maps.xipm";
  const auto r = runTool({"-in", d.a.string(), d.b.string(), "-tr", d.tsv.string(), "-out", out.string(),
                          "-ms1_isotopes", "1"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("Processing run 2/2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("extracted peak maps for run 2"), std::string::npos) << r.out;
  expectPython({"layout", out.string(), "1,2"});
  // Only the output itself is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TargetedMapSlicer, SeparateRunsWritesPerRunFilesAndIgnoresOut)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "ignored.xipm", out_dir = dir / "per_run";
  const auto r = runTool({"-in", d.a.string(), d.b.string(), "-tr", d.tsv.string(), "-out", out.string(),
                          "-separate_runs", "-out_dir", out_dir.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(describe(r).find("Both -separate_runs and -out were provided. -out will be ignored"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
  ASSERT_TRUE(fs::exists(out_dir / "a_1.xipm"));
  ASSERT_TRUE(fs::exists(out_dir / "b_2.xipm"));
  expectPython({"layout", (out_dir / "a_1.xipm").string(), "1"});
  // Each per-run file carries its own run number.
  expectPython({"layout", (out_dir / "b_2.xipm").string(), "2"});
}

TEST(TargetedMapSlicer, BatchSizesGiveIdenticalRows)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  std::vector<fs::path> outputs;
  for (const char* batch : {"1000", "0", "7"})
  {
    outputs.push_back(dir / (std::string("batch_") + batch + ".xipm"));
    const auto r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", outputs.back().string(), "-batchSize",
                            batch});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
  }
  expectPython({"same", outputs[0].string(), outputs[1].string()});
  expectPython({"same", outputs[0].string(), outputs[2].string()});
}

TEST(TargetedMapSlicer, ReadModesGiveIdenticalRows)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  std::vector<fs::path> outputs;
  for (const char* mode : {"normal", "cache", "cacheWorkingInMemory", "workingInMemory"})
  {
    outputs.push_back(dir / (std::string(mode) + ".xipm"));
    const auto r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", outputs.back().string(), "-readOptions",
                            mode, "-tempDirectory", dir.path().string()});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
  }
  for (std::size_t i = 1; i < outputs.size(); ++i) expectPython({"same", outputs[0].string(), outputs[i].string()});
  // The cache folders are removed after each run.
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(entry.path().extension(), ".xipm") << entry.path();
}

TEST(TargetedMapSlicer, PasefRunIsDetectedAndNeedsIonMobility)
{
  ZelvorTest::ScratchDir dir;
  const fs::path mzml = dir / "im.mzML", tsv = dir / "im.tsv", out = dir / "im.xipm", trafo = dir / "im.trafoXML";
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", mzml.string(), "-out_tsv",
                            tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-windows", "4", "-gradient",
                            "300", "-transitions", "300", "-im"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = runTool({"-in", mzml.string(), "-tr", tsv.string(), "-out", out.string(), "-ion_mobility_window", "0.1",
               "-Debugging:irt_trafo", trafo.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("Auto-detected ion mobility (PASEF) data from SWATH windows."), std::string::npos) << r.out;
  expectPython({"layout", out.string(), "1"});
  expectPython({"ion_mobility", out.string()});

  // With matching_window_only the detected PASEF data is refused.
  r = runTool({"-in", mzml.string(), "-tr", tsv.string(), "-out", (dir / "m.xipm").string(), "-matching_window_only",
               "true", "-force"});
  EXPECT_EQ(r.exit_code, 6) << describe(r);
  EXPECT_FALSE(fs::exists(dir / "m.xipm"));

  // A list without precursor ion mobility (the transformation given, so no calibration runs).
  const auto& d = runs();
  r = runTool({"-in", mzml.string(), "-tr", d.tsv.string(), "-out", (dir / "x.xipm").string(), "-Calibration:rt_norm",
               trafo.string()});
  EXPECT_EQ(r.exit_code, 8) << describe(r);
  EXPECT_NE(describe(r).find("is missing a precursor ion mobility value required for PASEF extraction."),
            std::string::npos)
    << describe(r);
  EXPECT_FALSE(fs::exists(dir / "x.xipm"));
}

TEST(TargetedMapSlicer, ZeroRtWindowExtractsTheWholeRun)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path whole = dir / "whole.xipm", windowed = dir / "windowed.xipm";
  auto r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", whole.string(), "-rt_extraction_window", "0"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  expectPython({"whole_run", whole.string()});
  r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", windowed.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  const auto check = ZelvorTest::runPythonCheck("check_xipm.py", {"whole_run", windowed.string()});
  EXPECT_NE(check.exit_code, 0) << "the default window restricts RT: " << check.out;
}

TEST(TargetedMapSlicer, FailedRunLeavesNoOutput)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path broken = dir / "broken.mzML", out = dir / "maps.xipm";
  ZelvorTest::writeFile(broken, "<?xml version=\"1.0\"?><mzML><run><spectrumList count=\"1\"><spectrum");
  const auto r = runTool({"-in", d.a.string(), broken.string(), "-tr", d.tsv.string(), "-out", out.string()});
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("Processing run 2/2"), std::string::npos) << describe(r);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "temporary files left";
}

TEST(TargetedMapSlicer, PerRunDebugFilesOfABareNameGoBesideTheOutput)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "results");
  const fs::path out = dir / "results" / "maps.xipm";
  const auto r = runTool({"-in", d.a.string(), d.b.string(), "-tr", d.tsv.string(), "-out", out.string(),
                          "-Debugging:irt_trafo", "irt.trafoXML"},
                         dir / "work");
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(fs::exists(dir / "results" / "a_irt.trafoXML"));
  EXPECT_TRUE(fs::exists(dir / "results" / "b_irt.trafoXML"));
  EXPECT_FALSE(fs::exists(dir / "work" / "a_irt.trafoXML"));
}

TEST(TargetedMapSlicer, OptionChecksExitWithoutOutput)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "maps.xipm";
  struct Case
  {
    std::vector<std::string> extra;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
    {{"-separate_runs"}, 6, "Parameter error: -out_dir is required when -separate_runs is set."},
    {{}, 6, "Parameter error: -out is required unless -separate_runs is set."},
    {{"-out", out.string(), "-pasef", "-matching_window_only", "true"}, 6,
     "Setting -pasef and -matching_window_only simultaneously is not supported."},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args = {"-in", d.a.string(), "-tr", d.tsv.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = runTool(args);
    EXPECT_EQ(r.exit_code, c.code) << describe(r);
    EXPECT_NE(describe(r).find(c.message), std::string::npos) << describe(r);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(TargetedMapSlicer, SubsectionDefaults)
{
  DRUVTargetedMapSlicer slicer;
  EXPECT_EQ(slicer.getSubsectionDefaults_("Calibration:RTNormalization").size(), 17u);
  EXPECT_EQ(slicer.getSubsectionDefaults_("MRMMapping").size(), 6u);
  const Param calibration = slicer.getSubsectionDefaults_("Calibration");
  EXPECT_TRUE(calibration.exists("rt_norm"));
  EXPECT_TRUE(calibration.exists("tr_irt_priority_sampling"));
  EXPECT_TRUE(slicer.getSubsectionDefaults_("Calibration:RTNormalization").getValue("RANSACMaxPercentRTThreshold").valueType() ==
              ParamValue::INT_VALUE);
  for (const char* unknown : {"Scoring", "calibration"})
  {
    EXPECT_THROW(slicer.getSubsectionDefaults_(unknown), Exception::InvalidValue) << unknown;
  }
  const Param scoring = DRUVTargetedMapSlicer::getCalibrationFeatureFinderParam_(false);
  EXPECT_EQ(scoring.getValue("use_ms1_ion_mobility").toString(), "false");
  EXPECT_EQ(scoring.getValue("Scores:use_ion_mobility_scores").toString(), "false");
}

TEST(TargetedMapSlicer, NamingHelpers)
{
  EXPECT_EQ(DRUVTargetedMapSlicer::debugFileNameForRun_("", "a", "/out"), "");
  EXPECT_EQ(DRUVTargetedMapSlicer::debugFileNameForRun_("dbg/irt.trafoXML", "a", "/out"), "dbg/a_irt.trafoXML");
  EXPECT_EQ(DRUVTargetedMapSlicer::debugFileNameForRun_("irt.trafoXML", "a", "/out"), "/out/a_irt.trafoXML");
  EXPECT_EQ(DRUVTargetedMapSlicer::debugFileNameForRun_("irt.trafoXML", "b", "."), "b_irt.trafoXML");
  EXPECT_EQ(DRUVTargetedMapSlicer::debugFileNameForRun_("/irt.trafoXML", "a", "."), "/a_irt.trafoXML");
  EXPECT_EQ(DRUVTargetedMapSlicer::perRunOutputPath_("/x/out", {"/d/a.mzML"}, 0), "/x/out/a_1.xipm");
  EXPECT_EQ(DRUVTargetedMapSlicer::perRunOutputPath_("/x/out/", {"/d/b.mzML", "/d/c.mzML"}, 1), "/x/out/b_2.xipm");
  EXPECT_EQ(DRUVTargetedMapSlicer::perRunOutputPath_("/x/out", {}, 2), "/x/out/run_3.xipm");
  EXPECT_EQ(DRUVTargetedMapSlicer::runLabel_("/d/run.one.mzML"), "run.one");
}

// A full disk ends with exit 5 naming the output and the cause, and leaves nothing behind.
TEST(TargetedMapSlicer, FullDiskLeavesNothingBehind)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "out.xipm";
  const auto r = ZelvorTest::runWithFileSizeLimit(
    4096, {tool(), "-in", d.a.string(), "-tr", d.tsv.string(), "-out", out.string(), "-no_progress"});
  EXPECT_EQ(r.exit_code, 5) << describe(r);
  EXPECT_NE(r.err.find("Error: Unable to write file (" + out.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_TRUE(ZelvorTest::treeEntries(dir.path()).empty()) << testing::PrintToString(ZelvorTest::treeEntries(dir.path()));
}
