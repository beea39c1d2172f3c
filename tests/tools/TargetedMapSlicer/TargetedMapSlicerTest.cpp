// TargetedMapSlicer run as a process on simulated DIA runs: .xipm files checked with pyarrow
// (layout, run numbers, per-run names, batch sizes, whole-run extraction), the option checks,
// a failed run leaving no output, per-run debug names.
#include <zelvor/base/Exception.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

#include "TestSupport.h"

#include <functional>
#include <regex>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  // Path of the tool under test; runTool and the file-size-limit test both start from it.
  std::string tool() { return ZelvorTest::toolBinary("TargetedMapSlicer").string(); }

  // Two simulated runs (a.mzML, b.mzML) sharing one transition list, made once.
  struct SimulatedRuns
  {
    // Declared before the paths, so the scratch folder exists before they are built from it. It
    // lives as long as the struct, which is the end of the process.
    ZelvorTest::ScratchDir dir;
    fs::path a, b, tsv;
    SimulatedRuns()
    {
      a = dir / "a.mzML";
      b = dir / "b.mzML";
      tsv = dir / "library.tsv";
      // Both runs use seed 7 and write the same library and truth paths. The second call
      // overwrites them, so the files left on disk are those of the b run.
      for (const auto& [run, seed] : {std::pair{a, "7"}, std::pair{b, "7"}})
      {
        const auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(),
                                        "-out_tsv", tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-seed",
                                        seed, "-windows", "8", "-gradient", "600", "-transitions", "600"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
      }
    }
  };

  // A function-local static, built on first use and shared by every test that calls it. Tests
  // therefore only read these files and never change them.
  const SimulatedRuns& runs()
  {
    static SimulatedRuns data;
    return data;
  }

  // Arguments are taken by value, so the caller's vector is left untouched. The binary is put
  // first and -no_progress last; an empty `cwd` is passed on as given.
  ZelvorTest::ProcessResult runTool(std::vector<std::string> args, const fs::path& cwd = {})
  {
    args.insert(args.begin(), tool());
    args.push_back("-no_progress");
    return ZelvorTest::run(args, {}, cwd);
  }

  // Stdout and stderr are joined because some messages are searched for without knowing which
  // stream carries them.
  std::string describe(const ZelvorTest::ProcessResult& r) { return r.out + "\n" + r.err; }

  // The Python check reports its verdict through its exit code, and its output is attached to a
  // failure.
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
  // The log must reach the second of the two inputs and report its maps.
  EXPECT_NE(r.out.find("Processing run 2/2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("extracted peak maps for run 2"), std::string::npos) << r.out;
  // "1,2" is the list of run numbers the shared file must hold, one per input in order.
  expectPython({"layout", out.string(), "1,2"});
  // Only the output itself is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TargetedMapSlicer, SeparateRunsWritesPerRunFilesAndIgnoresOut)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  // `out` is given only to show that it is ignored; the per-run files go to `out_dir`.
  const fs::path out = dir / "ignored.xipm", out_dir = dir / "per_run";
  const auto r = runTool({"-in", d.a.string(), d.b.string(), "-tr", d.tsv.string(), "-out", out.string(),
                          "-separate_runs", "-out_dir", out_dir.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(describe(r).find("Both -separate_runs and -out were provided. -out will be ignored"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
  // Per-run names join the input's stem and its run number: a.mzML becomes a_1.xipm, and b.mzML
  // becomes b_2.xipm.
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
  // Three batch sizes (1000, 0 and 7) are each compared against the first one's rows below.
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
    // The temporary folder is the scratch folder itself, so any cache left behind would show up in
    // the extension check at the end.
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
  // Besides the peak maps, this run writes the RT transformation that the third run below gives
  // back as rt_norm.
  r = runTool({"-in", mzml.string(), "-tr", tsv.string(), "-out", out.string(), "-ion_mobility_window", "0.1",
               "-Debugging:irt_trafo", trafo.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("Auto-detected ion mobility (PASEF) data from SWATH windows."), std::string::npos) << r.out;
  expectPython({"layout", out.string(), "1"});
  expectPython({"ion_mobility", out.string()});

  // With matching_window_only the detected PASEF data is refused.
  r = runTool({"-in", mzml.string(), "-tr", tsv.string(), "-out", (dir / "m.xipm").string(), "-matching_window_only",
               "true", "-force"});
  // Exit code 6 is the one the option checks below also use for parameter errors, and the refused
  // run writes no file.
  EXPECT_EQ(r.exit_code, 6) << describe(r);
  EXPECT_FALSE(fs::exists(dir / "m.xipm"));

  // A list without precursor ion mobility (the transformation given, so no calibration runs).
  const auto& d = runs();
  // The shared simulated runs' list has no ion mobility. Given the transformation, the run reaches
  // the mobility check and stops there with exit 11.
  r = runTool({"-in", mzml.string(), "-tr", d.tsv.string(), "-out", (dir / "x.xipm").string(), "-Calibration:rt_norm",
               trafo.string()});
  EXPECT_EQ(r.exit_code, 11) << describe(r);
  EXPECT_NE(describe(r).find("transitions have no precursor ion mobility (the first: transition "),
            std::string::npos)
    << describe(r);
  EXPECT_FALSE(fs::exists(dir / "x.xipm"));
}

TEST(TargetedMapSlicer, ZeroRtWindowExtractsTheWholeRun)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path whole = dir / "whole.xipm", windowed = dir / "windowed.xipm";
  // A window of 0 turns the RT restriction off, so every spectrum of the run is extracted.
  auto r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", whole.string(), "-rt_extraction_window", "0"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  expectPython({"whole_run", whole.string()});
  r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", windowed.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  const auto check = ZelvorTest::runPythonCheck("check_xipm.py", {"whole_run", windowed.string()});
  // The whole_run check must fail on the default output, which shows the default window really
  // narrows RT.
  EXPECT_NE(check.exit_code, 0) << "the default window restricts RT: " << check.out;
}

TEST(TargetedMapSlicer, FailedRunLeavesNoOutput)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path broken = dir / "broken.mzML", out = dir / "maps.xipm";
  // An mzML cut off inside a spectrum element, so it fails only when read, after run 1 has already
  // been extracted.
  ZelvorTest::writeFile(broken, "<?xml version=\"1.0\"?><mzML><run><spectrumList count=\"1\"><spectrum");
  const auto r = runTool({"-in", d.a.string(), broken.string(), "-tr", d.tsv.string(), "-out", out.string()});
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("Processing run 2/2"), std::string::npos) << describe(r);
  EXPECT_FALSE(fs::exists(out));
  // The only entry left is broken.mzML itself: no output and no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "temporary files left";
}

TEST(TargetedMapSlicer, PerRunDebugFilesOfABareNameGoBesideTheOutput)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "results");
  const fs::path out = dir / "results" / "maps.xipm";
  // The run happens in `work` while the output goes to `results`, which tells "beside the output"
  // apart from the working directory.
  const auto r = runTool({"-in", d.a.string(), d.b.string(), "-tr", d.tsv.string(), "-out", out.string(),
                          "-Debugging:irt_trafo", "irt.trafoXML"},
                         dir / "work");
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  // The bare name gets each run's stem as a prefix: irt.trafoXML becomes a_irt.trafoXML for run a.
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
  // Each case adds its own options to the same -in and -tr and expects exit 6 with the given
  // message. The second case gives no -out at all.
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
    // `out` is named only by the third case, and no case may create it.
    EXPECT_FALSE(fs::exists(out));
  }
}

// A full disk ends with exit 5 naming the output and the cause, and leaves nothing behind.
TEST(TargetedMapSlicer, FullDiskLeavesNothingBehind)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "out.xipm";
  // Any file written by the run is capped at 4096 bytes, so writing the peak maps fails partway
  // through.
  const auto r = ZelvorTest::runWithFileSizeLimit(
    4096, {tool(), "-in", d.a.string(), "-tr", d.tsv.string(), "-out", out.string(), "-no_progress"});
  EXPECT_EQ(r.exit_code, 5) << describe(r);
  EXPECT_NE(r.err.find("Error: Unable to write file (" + out.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  // The scratch folder holds no inputs, so an empty tree shows the partial output was removed.
  EXPECT_TRUE(ZelvorTest::treeEntries(dir.path()).empty()) << testing::PrintToString(ZelvorTest::treeEntries(dir.path()));
}

// A transformation file of the calibration, given back as rt_norm, gives the same peak maps as
// the calibration itself (no window estimate or m/z correction to tell them apart): both roads
// fit the model the settings name in one way.
TEST(TargetedMapSlicer, TransformationFileFitsLikeTheCalibration)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  // SCOPED_TRACE tags each failure with the method, since both passes make the same checks.
  for (const char* method : {"lowess", "interpolated"})
  {
    SCOPED_TRACE(method);
    const std::string stem = (dir / method).string();
    // RT window estimation and m/z correction are turned off, so the RT transformation is the only
    // thing that differs between the two runs.
    const std::vector<std::string> common = {"-in", d.a.string(), "-tr", d.tsv.string(),
                                             "-Calibration:RTNormalization:alignmentMethod", method,
                                             "-Calibration:windows:estimate_rt", "false",
                                             "-Calibration:MassIMCorrection:mz_correction_function", "none"};
    auto args = common;
    args.insert(args.end(), {"-out", stem + ".calibrated.xipm", "-Debugging:irt_trafo", stem + ".trafoXML"});
    auto r = runTool(args);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    // The written transformation must name the chosen model, or the second run would be fitting a
    // different one.
    ASSERT_NE(ZelvorTest::readFile(stem + ".trafoXML").find("name=\"" + std::string(method) + "\""), std::string::npos)
      << "the calibration kept its model";
    args = common;
    args.insert(args.end(), {"-out", stem + ".given.xipm", "-Calibration:rt_norm", stem + ".trafoXML"});
    r = runTool(args);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    // The calibrated run and the run given the transformation file must give the same rows.
    expectPython({"same", stem + ".calibrated.xipm", stem + ".given.xipm"});
  }
}

// Each calibration key changes the output it names, against the same run without it: the RT
// transformation (calibrants), the peak maps (m/z correction) or the ion-mobility pairs.
TEST(TargetedMapSlicer, CalibrationKeysChangeTheirOutput)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  // A list whose fragments sit 10 ppm above the run's, and two halves of the list as calibrant files.
  Glimra::LightTargetedExperiment list;
  TransitionTSVFile().convertTSVToTargetedExperiment(d.tsv.string(), FileTypes::TSV, list);
  // Copies the loaded list, applies `change` to the copy, writes it as a TSV in the scratch folder
  // and returns that path. `list` itself stays unchanged for later calls.
  auto write = [&](const std::string& name, const std::function<void(Glimra::LightTargetedExperiment&)>& change) {
    auto copy = list;
    change(copy);
    TransitionTSVFile().convertLightTargetedExperimentToTSV((dir / name).string(), copy);
    return (dir / name).string();
  };
  const std::string shifted = write("shifted.tsv", [](auto& l) {
    // Scales each fragment m/z by 1 + 10e-6, which is 10 ppm: 500.0 becomes 500.005.
    for (auto& t : l.transitions) t.product_mz *= 1.0 + 10e-6;
  });
  // Keeps the compounds whose index is below size/2 when `first` is true, and the rest otherwise.
  // With 7 compounds, size/2 is 3, so indices 0 to 2 form one half and 3 to 6 the other.
  // Transitions are then dropped whenever their peptide_ref is no longer kept.
  auto half = [&](bool first) {
    return [first](Glimra::LightTargetedExperiment& l) {
      std::set<std::string> kept;
      for (std::size_t i = 0; i < l.compounds.size(); ++i)
        if ((i < l.compounds.size() / 2) == first) kept.insert(l.compounds[i].id);
      std::erase_if(l.compounds, [&](const auto& c) { return !kept.count(c.id); });
      std::erase_if(l.transitions, [&](const auto& t) { return !kept.count(t.peptide_ref); });
    };
  };
  const std::string linear = write("linear.tsv", half(true)), nonlinear = write("nonlinear.tsv", half(false));

  struct Outcome
  {
    std::string trafo, log;
    std::size_t pairs = 0, maps = 0;
  };
  // The counter gives each slice call its own stem (s1, s2, …), so no call overwrites another's
  // files.
  int count = 0;
  auto slice = [&](const std::string& tr, std::vector<std::string> extra) {
    const std::string stem = (dir / ("s" + std::to_string(++count))).string();
    std::vector<std::string> args = {"-in", d.a.string(), "-tr", tr, "-out", stem + ".xipm", "-Debugging:irt_trafo",
                                     stem + ".trafoXML"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = runTool(args);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    Outcome o;
    o.trafo = ZelvorTest::readFile(stem + ".trafoXML");
    o.log = describe(r);
    // Counts "<Pair " occurrences. Searching again from at+1 moves past each match, so every pair
    // is counted once.
    for (std::size_t at = o.trafo.find("<Pair "); at != std::string::npos; at = o.trafo.find("<Pair ", at + 1)) ++o.pairs;
    std::smatch m;
    // Reads the map count from the log line. If the line is missing, `maps` stays 0.
    if (std::regex_search(o.log, m, std::regex("Wrote (\\d+) extracted peak maps"))) o.maps = std::stoul(m[1]);
    return o;
  };
  const std::string tsv = d.tsv.string();
  // Two calibrants per RT bin: the screened library offers others than the whole one.
  const Outcome base = slice(tsv, {"-Calibration:auto_irt:irt_peptides_per_bin", "2"});
  const Outcome screened = slice(tsv, {"-Calibration:auto_irt:irt_peptides_per_bin", "2",
                                       "-Calibration:auto_irt:prefilter:enabled", "true"});
  EXPECT_TRUE(screened.trafo != base.trafo) << "the screen drops absent calibrants";
  // No peak can reach an intensity of 1e30, so the prefilter is left with nothing and the log must
  // report that it could not be applied.
  const Outcome impossible = slice(tsv, {"-Calibration:auto_irt:prefilter:enabled", "true",
                                         "-Calibration:auto_irt:prefilter:min_intensity", "1e30"});
  EXPECT_NE(impossible.log.find("Calibration:auto_irt:prefilter could not be applied"), std::string::npos)
    << impossible.log;

  const Outcome linear_only = slice(tsv, {"-Calibration:files:linear_irt_file", linear});
  const Outcome both = slice(tsv, {"-Calibration:files:linear_irt_file", linear,
                                   "-Calibration:files:nonlinear_irt_file", nonlinear});
  // Adding the nonlinear file must add more than five RT pairs beyond those from the linear file
  // alone.
  EXPECT_GT(both.pairs, linear_only.pairs + 5);

  // A 10 ppm window around the shifted fragments misses the run's peaks unless the fitted m/z
  // correction moves it back.
  const std::vector<std::string> narrow = {"-mz_extraction_window", "10", "-enable_ms1", "false"};
  const Outcome uncorrected = slice(shifted, narrow);
  auto corrected_args = narrow;
  corrected_args.insert(corrected_args.end(),
                        {"-Calibration:MassIMCorrection:mz_correction_function", "regression_delta_ppm"});
  const Outcome corrected = slice(shifted, corrected_args);
  // The corrected run must exceed 1.5 times the uncorrected map count. For 40 uncorrected maps,
  // 40/2 is 20, so more than 60 are needed.
  EXPECT_GT(corrected.maps, uncorrected.maps + uncorrected.maps / 2);
}

TEST(TargetedMapSlicer, MS1IonMobilityCalibrationAddsPrecursorPairs)
{
  ZelvorTest::ScratchDir dir;
  const fs::path mzml = dir / "im.mzML", tsv = dir / "im.tsv";
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", mzml.string(), "-out_tsv",
                            tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-windows", "4", "-gradient",
                            "300", "-transitions", "300", "-im"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Holds the line count of the debug pairs file: first with MS1 mobility calibration off, then
  // with it on.
  std::vector<std::size_t> rows;
  for (const char* ms1 : {"false", "true"})
  {
    const fs::path pairs = dir / (std::string("im_") + ms1 + ".tsv");
    r = runTool({"-in", mzml.string(), "-tr", tsv.string(), "-out", (dir / "im.xipm").string(), "-ion_mobility_window",
                 "0.1", "-irt_im_extraction_window", "0.1", "-Calibration:MassIMCorrection:ms1_im_calibration", ms1,
                 "-Calibration:MassIMCorrection:debug_im_file", pairs.string(), "-force"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const std::string text = ZelvorTest::readFile(pairs);
    rows.push_back(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  }
  ASSERT_GT(rows[0], 3u);
  // For 10 rows without MS1 calibration, more than 15 are needed with it.
  EXPECT_GT(rows[1], rows[0] + rows[0] / 2) << "each calibrant adds its precursor's pair";
}
