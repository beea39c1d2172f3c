// HillTraceDetector run as a process: the identified peptides of the yeast DDA run are found as
// features at their precursor m/z and charge, the features agree with biosaur2's on the same
// files, and the hills file lands where the output's file name says.
#include <zelvor/format/PeakFileOptions.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/handlers/ExperimentFiles.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"

#include <cmath>
#include <sstream>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  // Resolves the built HillTraceDetector executable; runTool puts it first so it becomes the
  // process's program name.
  std::string tool() { return ZelvorTest::toolBinary("HillTraceDetector").string(); }

  // Takes the arguments by value, so inserting the binary and appending -no_progress never changes
  // the caller's vector. The cwd is passed on to ZelvorTest::run, and
  // HillsGoNextToTheOutputFileName relies on it so that relative -out paths land inside its
  // scratch directory.
  ZelvorTest::ProcessResult runTool(std::vector<std::string> args, const fs::path& cwd = {})
  {
    args.insert(args.begin(), tool());
    args.push_back("-no_progress");
    return ZelvorTest::run(args, {}, cwd);
  }

  // Loads a featureXML output into a fresh map. The tests read features back from the file rather
  // than from the tool's console output.
  FeatureMap loadFeatures(const fs::path& path)
  {
    FeatureMap map;
    FeatureXMLFile().load(path.string(), map);
    return map;
  }

  // Counts lines with getline, so a last line without a trailing newline still counts and an empty
  // file gives 0. The tests compare this count with features plus one header line, or use it as a
  // lower bound on hills rows.
  std::size_t lineCount(const fs::path& path)
  {
    std::istringstream in(ZelvorTest::readFile(path));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
} // namespace

TEST(HillTraceDetectorTool, IdentifiedPeptidesAreFoundAtTheirPrecursorMzAndCharge)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "dda_yeast/SmallCalibratible_Yeast.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(mzid, "dda_yeast/SmallCalibratible_Yeast.mzID");
  ZelvorTest::ScratchDir dir;
  const auto out = dir / "yeast.featureXML";
  // Asks for the featureXML and the TSV in the same run, so both describe the same set of
  // features.
  const auto r = runTool({"-in", mzml.string(), "-out", out.string(), "-out_tsv", (dir / "yeast.tsv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const FeatureMap features = loadFeatures(out);
  // The TSV holds one header line plus one row per feature; for example, 500 features must give
  // 501 lines.
  EXPECT_EQ(lineCount(dir / "yeast.tsv"), features.size() + 1);

  std::vector<ProteinIdentification> proteins;
  PeptideIdentificationList psms;
  IdentificationAndMapFiles::loadIdentifications(mzid.string(), proteins, psms);
  // Fixes the fixture at 65 PSMs so that the threshold of 57 found PSMs below keeps its meaning.
  ASSERT_EQ(psms.size(), 65u);
  MSExperiment spectra;
  MzMLFile().load(mzml.string(), spectra);
  std::size_t found = 0;
  std::ostringstream missing;
  for (const auto& psm : psms)
  {
    ASSERT_FALSE(psm.getHits().empty());
    // Only the first hit's charge is matched against the feature charge.
    const int charge = psm.getHits().front().getCharge();
    const double mz = psm.getMZ();
    // The file's "scan start time" carries no unit (it is in minutes): take the spectrum's.
    const long index = spectra.findSpectrumByNativeID(psm.getMetaValue("spectrum_reference").toString());
    ASSERT_GE(index, 0);
    const double rt = spectra[static_cast<std::size_t>(index)].getRT();
    bool hit = false;
    // Every feature is scanned with no early exit; hit stays true once any feature matches.
    for (const auto& f : features)
    {
      const double rt_start = static_cast<double>(f.getMetaValue("rt_start"));
      const double rt_end = static_cast<double>(f.getMetaValue("rt_end"));
      // A match needs the same charge, an m/z within 10 ppm and the spectrum's RT inside the
      // feature's span widened by 30 on each side. For example, with mz 500.0 a feature at 500.004
      // is 0.004 / 500 * 1e6 = 8 ppm and passes, while one at 500.006 is 12 ppm and fails.
      hit = hit || (f.getCharge() == charge && std::fabs(f.getMZ() - mz) / mz * 1e6 <= 10.0 &&
                    rt >= rt_start - 30.0 && rt <= rt_end + 30.0);
    }
    // The bool adds 0 or 1 to the count.
    found += hit;
    // Collects "m/z/charge" for each unmatched PSM, so a failing EXPECT lists exactly which ones
    // were lost.
    if (!hit) missing << " " << mz << "/" << charge;
  }
  // biosaur2 0.3.4 finds 57 of the 65 on this run.
  EXPECT_GE(found, 57u) << "not found:" << missing.str();
  // Reported for information only; the EXPECT above is the actual check.
  std::cout << "identified PSMs with a feature: " << found << " of " << psms.size() << std::endl;
}

TEST(HillTraceDetectorTool, FeaturesAgreeWithBiosaur2OnBothRuns)
{
  ZELVOR_REQUIRE_SHARED_DATA(yeast, "dda_yeast/SmallCalibratible_Yeast.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(ltq, "mzml/small.LTQ-FT.mzML");
  ZelvorTest::ScratchDir dir;
  // Shares of biosaur2's features that ours match (measured: 92 % and 65 %).
  for (const auto& [run, min_share] : {std::pair{yeast, "0.85"}, std::pair{ltq, "0.6"}})
  {
    // Names are built from each run's stem, so the two runs share one scratch directory without
    // overwriting each other's outputs.
    const auto tsv = dir / (run.stem().string() + ".tsv");
    const auto r = runTool({"-in", run.string(), "-out", (dir / (run.stem().string() + ".featureXML")).string(),
                            "-out_tsv", tsv.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The script gets the raw run, our TSV, a per-run "peer_" path and the minimum share; its exit
    // code alone decides the EXPECT below.
    const auto check = ZelvorTest::runPythonCheck(
      "compare_hill_features.py", {run.string(), tsv.string(), (dir / ("peer_" + run.stem().string())).string(), min_share});
    EXPECT_EQ(check.exit_code, 0) << run << "\n" << check.out << check.err;
    std::cout << run.filename().string() << ": " << check.out;
  }
}

TEST(HillTraceDetectorTool, HillsGoNextToTheOutputFileName)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "mzml/small.LTQ-FT.mzML");
  // One case per way of naming the hills output.
  struct Case
  {
    std::string out;
    std::vector<std::string> extra;
    std::string hills; // empty: no hills file
  };
  // The hills name drops only the final extension of -out: "a.b.featureXML" becomes
  // "a.b.hills.tsv", a bare "run" gains ".hills.tsv", and the dot in the folder "results.v2" is
  // never taken as an extension. An explicit -out_hills path replaces the derived name, and
  // without either flag no hills file may appear.
  const std::vector<Case> cases = {
    {"results.v2/run.featureXML", {"-write_hills"}, "results.v2/run.hills.tsv"},
    {"results.v2/run", {"-write_hills"}, "results.v2/run.hills.tsv"},
    {"results.v2/a.b.featureXML", {"-write_hills"}, "results.v2/a.b.hills.tsv"},
    {"results.v2/run2.featureXML", {"-out_hills", "elsewhere/h.tsv"}, "elsewhere/h.tsv"},
    {"results.v2/run3.featureXML", {}, ""},
  };
  for (const auto& c : cases)
  {
    // A fresh scratch directory per case keeps TSVs from earlier cases out of this case's
    // recursive scan.
    ZelvorTest::ScratchDir dir;
    fs::create_directories(dir / "results.v2");
    fs::create_directories(dir / "elsewhere");
    // c.out is relative and is resolved against the scratch directory passed as cwd below.
    std::vector<std::string> args{"-in", mzml.string(), "-out", c.out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = runTool(args, dir.path());
    ASSERT_EQ(r.exit_code, 0) << c.out << r.err;
    EXPECT_TRUE(fs::exists(dir / c.out)) << c.out;
    std::vector<std::string> tsv_files;
    // Every .tsv anywhere under the directory is collected, so a hills file written to an
    // unexpected place also fails the equality check.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    {
      if (entry.path().extension() == ".tsv") tsv_files.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    if (c.hills.empty())
    {
      EXPECT_TRUE(tsv_files.empty()) << c.out;
      continue;
    }
    ASSERT_EQ(tsv_files, std::vector<std::string>{c.hills}) << c.out;
    // rfind with position 0 works as a starts-with test on the first 40 characters of the hills
    // header.
    const std::string header = ZelvorTest::readFile(dir / c.hills).substr(0, 40);
    EXPECT_EQ(header.rfind("rtApex\tintensityApex", 0), 0u);
    // More than 100 lines means the hills file holds real rows, not just the header.
    EXPECT_GT(lineCount(dir / c.hills), 100u);
  }
}

TEST(HillTraceDetectorTool, RecordsTheRunAndItsProcessing)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "mzml/small.LTQ-FT.mzML");
  ZelvorTest::ScratchDir dir;
  for (const bool test_mode : {true, false})
  {
    const auto out = dir / (test_mode ? "test.featureXML" : "plain.featureXML");
    std::vector<std::string> args{"-in", mzml.string(), "-out", out.string()};
    if (test_mode) args.push_back("-test");
    const auto r = runTool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const FeatureMap map = loadFeatures(out);
    std::vector<std::string> paths;
    map.getPrimaryMSRunPath(paths);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], test_mode ? "file://small.LTQ-FT.mzML" : mzml.string());
    // Exactly one processing entry is expected, carrying only QUANTITATION and the tool's name.
    ASSERT_EQ(map.getDataProcessing().size(), 1u);
    EXPECT_EQ(map.getDataProcessing()[0].getProcessingActions(),
              std::set<DataProcessing::ProcessingAction>{DataProcessing::QUANTITATION});
    EXPECT_EQ(map.getDataProcessing()[0].getSoftware().getName(), "HillTraceDetector");
    EXPECT_NE(r.out.find("Loaded input file in "), std::string::npos) << r.out;
    // The reported feature count must equal the number of features actually loaded from the
    // written file.
    EXPECT_NE(r.out.find("Wrote " + std::to_string(map.size()) + " features to: " + out.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Preprocessing and feature finding took "), std::string::npos);
  }
  // The same input gives the same file in test mode.
  ASSERT_EQ(runTool({"-in", mzml.string(), "-out", (dir / "again.featureXML").string(), "-test"}).exit_code, 0);
  // The loop's first pass (test_mode true) left test.featureXML behind as the reference; byte
  // equality shows -test output does not depend on the run.
  EXPECT_EQ(ZelvorTest::readFile(dir / "again.featureXML"), ZelvorTest::readFile(dir / "test.featureXML"));
}

TEST(HillTraceDetectorTool, OnlyMs1SpectraAreLoaded)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "dda_yeast/SmallCalibratible_Yeast.mzML");
  PeakFileOptions options;
  // Restricting loading to MS level 1 leaves 24 spectra of the yeast run, and the loop checks that
  // every one of them is MS1.
  options.addMSLevel(1);
  MSExperiment run;
  ExperimentFiles::loadExperiment(mzml.string(), run, {FileTypes::MZML}, options, 2);
  ASSERT_EQ(run.size(), 24u);
  for (const auto& s : run.getSpectra()) EXPECT_EQ(s.getMSLevel(), 1u);

  // A run of MS2 spectra only, whatever their patterns, gives no feature.
  MSExperiment all;
  MzMLFile().load(mzml.string(), all);
  MSExperiment ms2_only;
  for (const auto& s : all.getSpectra())
  {
    // Only the MS1 spectra are kept and relabelled as level 2. Their peaks are the ones that
    // normally yield features, so an empty result can only come from the level filter.
    if (s.getMSLevel() != 1) continue;
    MSSpectrum copy = s;
    copy.setMSLevel(2);
    ms2_only.addSpectrum(copy);
  }
  ZelvorTest::ScratchDir dir;
  MzMLFile().store((dir / "ms2.mzML").string(), ms2_only);
  const auto r = runTool({"-in", (dir / "ms2.mzML").string(), "-out", (dir / "ms2.featureXML").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(loadFeatures(dir / "ms2.featureXML").empty());
  // The user is told why nothing was found.
  EXPECT_NE(r.err.find("holds no MS1 spectra"), std::string::npos) << r.err;
  // Control case: a normal run must not print the no-MS1 message.
  EXPECT_EQ(runTool({"-in", mzml.string(), "-out", (dir / "ms1.featureXML").string()}).err.find("holds no MS1 spectra"), std::string::npos);
}

TEST(HillTraceDetectorTool, FailuresLeaveNoFeatureFile)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "mzml/small.LTQ-FT.mzML");
  ZelvorTest::ScratchDir dir;
  const std::string text = ZelvorTest::readFile(mzml);
  // Cutting the mzML text in half leaves unterminated XML, which must end with exit code 3.
  ZelvorTest::writeFile(dir / "truncated.mzML", text.substr(0, text.size() / 2));
  // -write_hills is added so that a stray hills TSV would also be caught by the scan at the end.
  auto r = runTool({"-in", (dir / "truncated.mzML").string(), "-out", (dir / "t.featureXML").string(), "-write_hills"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  // Another type than the three allowed ones, and a bad parameter value.
  ZelvorTest::writeFile(dir / "x.mzXML", "<mzXML/>");
  r = runTool({"-in", (dir / "x.mzXML").string(), "-out", (dir / "x.featureXML").string()});
  EXPECT_NE(r.exit_code, 0);
  // A charge range starting at 0 is a parameter error, exit code 6.
  r = runTool({"-in", mzml.string(), "-out", (dir / "p.featureXML").string(), "-min_charge", "0"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  // None of the three failed runs may leave a featureXML or TSV; only the hand-written inputs
  // remain in the directory.
  for (const auto& entry : fs::directory_iterator(dir.path()))
  {
    EXPECT_NE(entry.path().extension(), ".featureXML") << entry.path();
    EXPECT_NE(entry.path().extension(), ".tsv") << entry.path();
  }
}

TEST(HillTraceDetectorTool, ContradictoryRangesAreRefused)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "mzml/small.LTQ-FT.mzML");
  ZelvorTest::ScratchDir dir;
  struct Case
  {
    std::vector<std::string> args;
    std::string said;
  };
  // Equal bounds count as contradictory for m/z (500 and 500). For charge only min above max is
  // tested here.
  const std::vector<Case> cases = {
    {{"-min_mz", "1500", "-max_mz", "350"}, "'min_mz' (1500) must be below 'max_mz' (350)"},
    {{"-min_mz", "500", "-max_mz", "500"}, "'min_mz' (500) must be below 'max_mz' (500)"},
    {{"-min_charge", "4", "-max_charge", "2"}, "'min_charge' (4) is above 'max_charge' (2)"},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args{"-in", mzml.string(), "-out", (dir / "r.featureXML").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runTool(args);
    EXPECT_EQ(r.exit_code, 6) << c.said << "\n" << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // Every case uses the same output path, so this shows that no refused run ever creates it.
    EXPECT_FALSE(fs::exists(dir / "r.featureXML"));
  }
}

TEST(HillTraceDetectorTool, ProfileSpectraAreWarnedAndReversedTimesSorted)
{
  ZELVOR_REQUIRE_SHARED_DATA(profile, "mzml/small.LTQ-FT.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(centroided, "dda_yeast/SmallCalibratible_Yeast.mzML");
  ZelvorTest::ScratchDir dir;
  // The counts are those of the LTQ-FT run, all 14 of whose MS1 spectra are profile data.
  const std::string profile_warning = "14 of the 14 MS1 spectra of the input are profile spectra";
  auto r = runTool({"-in", profile.string(), "-out", (dir / "p.featureXML").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(profile_warning), std::string::npos) << r.err;
  r = runTool({"-in", centroided.string(), "-out", (dir / "c.featureXML").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("profile spectra"), std::string::npos) << r.err;

  // The MS1 spectra of the profile run with their times mirrored: in the file, time runs backwards.
  PeakFileOptions options;
  options.addMSLevel(1);
  MSExperiment run;
  ExperimentFiles::loadExperiment(profile.string(), run, {FileTypes::MZML}, options, 2);
  const double first = run.getSpectra().front().getRT(), last = run.getSpectra().back().getRT();
  // Mirroring maps each time t to first + last - t while keeping spectrum order. For example, with
  // first 10 and last 50, the times 10, 20, 50 become 50, 40, 10, so time falls through the file.
  for (auto& s : run.getSpectra()) s.setRT(first + last - s.getRT());
  MzMLFile().store((dir / "reversed.mzML").string(), run);
  r = runTool({"-in", (dir / "reversed.mzML").string(), "-out", (dir / "r.featureXML").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The tool must say it sorted the spectra, and still find more than 100 features.
  EXPECT_NE(r.err.find("not in retention-time order; they are sorted"), std::string::npos) << r.err;
  const FeatureMap features = loadFeatures(dir / "r.featureXML");
  EXPECT_GT(features.size(), 100u);
  for (const auto& f : features)
  {
    // Every feature's span must still run forward after the sort.
    ASSERT_LE(static_cast<double>(f.getMetaValue("rt_start")), static_cast<double>(f.getMetaValue("rt_end"))) << f.getMZ();
  }
}
