// The extraction stage on simulated runs: features at the simulated apex, the RT calibration
// against the simulated slope and intercept, absent peptides without strong features (checked by
// Python's sqlite3), chromatogram outputs read by pymzml, sqlite3 and msconvert, and the checks
// of the stage (run stems shared by per-run outputs, calibration sampling minimum).
#include "SimulatedRunPair.h"
#include "SqliteContent.h"
#include "TestSupport.h"

#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
  std::string tool() { return ZelvorTest::toolBinary("SweepPipeline").string(); }

  const SweepPipelineTest::SimulatedRunPair& twoRuns()
  {
    static SweepPipelineTest::SimulatedRunPair data(11, 1200, true);
    return data;
  }

  std::vector<std::pair<double, double>> calibrationLines(const std::string& out)
  {
    std::vector<std::pair<double, double>> lines;
    const std::regex line(R"(slope ([-0-9.e]+), intercept ([-0-9.e]+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    {
      lines.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    }
    return lines;
  }
} // namespace

TEST(SweepPipelineExtraction, TwoSimulatedRuns)
{
  const auto& data = twoRuns();
  ASSERT_EQ(ZelvorTest::readFile(data.library), ZelvorTest::readFile(data.dir / "libraryB.tsv"));
  ZelvorTest::ScratchDir out;
  const auto r = ZelvorTest::run({tool(), "-in", data.a.string(), data.b.string(), "-tr", data.library.string(),
                                  "-out_dir", out.path().string(), "-workflow:keep_intermediate_files", "true",
                                  "-TargetedDataExtraction:write_chromatograms", "true",
                                  "-TargetedDataExtraction:write_debug_files", "true", "-threads", "2",
                                  "-no_progress"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  const auto lines = calibrationLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NEAR(lines[0].first, 3.0, 0.05);
  EXPECT_NEAR(lines[0].second, 180.0, 3.0);
  EXPECT_NEAR(lines[1].first, 4.5, 0.07);
  EXPECT_NEAR(lines[1].second, 270.0, 4.5);

  const fs::path grz = out / "SweepPipeline_intermediates" / "workflow.grz";
  const auto check = ZelvorTest::runPythonCheck(
    "check_extraction.py", {grz.string(), data.a.string(), data.truth_a.string(), data.b.string(), data.truth_b.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  for (const char* stem : {"runA", "runB"})
  {
    const std::string s = stem;
    const auto sq = ZelvorTest::runPythonCheck("check_chromatograms.py", {(out / (s + ".chrom.sqMass")).string(), "500"});
    EXPECT_EQ(sq.exit_code, 0) << sq.out << sq.err;
    const fs::path irt = out / (s + ".debug.irt.mzML");
    const auto mz = ZelvorTest::runPythonCheck("check_chromatograms.py", {irt.string(), "50"});
    EXPECT_EQ(mz.exit_code, 0) << mz.out << mz.err;
    for (const char* suffix : {".debug.irt.trafoXML", ".debug.mz.txt", ".debug.im.txt"})
    {
      EXPECT_TRUE(fs::exists(out / (s + suffix))) << s << suffix;
    }
  }
  // msconvert last: its absence skips (or, under ZELVOR_REQUIRE_CHECKERS, fails) the rest.
  if (!fs::exists("/usr/bin/msconvert"))
  {
    ZELVOR_SKIP_MISSING_CHECKER() << "msconvert not installed (libpwiz-tools)";
  }
  const auto converted = ZelvorTest::runConverter({"/usr/bin/msconvert", (out / "runA.debug.irt.mzML").string(), "-o",
                                          (out / "msconvert").string(), "--mzML"});
  EXPECT_EQ(converted.exit_code, 0) << converted.out << converted.err;
  EXPECT_TRUE(fs::exists(out / "msconvert" / "runA.debug.irt.mzML"));
}

TEST(SweepPipelineExtraction, StageChecks)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  // Two runs whose files share a stem: refused before the first run when per-run outputs are on.
  fs::create_directories(dir / "other");
  fs::copy_file(data.a, dir / "other" / "runA.mzXML");
  auto r = ZelvorTest::run({tool(), "-in", data.a.string(), (dir / "other" / "runA.mzXML").string(), "-tr",
                            data.library.string(), "-out_dir", (dir / "out").string(),
                            "-TargetedDataExtraction:write_chromatograms", "true", "-no_progress"});
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("share the file stem 'runA'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "runA.chrom.sqMass"));

  // Calibration sampling settings below 1 are refused as parameters.
  r = ZelvorTest::run({tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                       (dir / "out2").string(), "-TargetedDataExtraction:Calibration:auto_irt:irt_bins", "-1",
                       "-no_progress"});
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("auto_irt:irt_bins"), std::string::npos) << r.err;

  // A priority file that is missing stops the stage with exit 10.
  r = ZelvorTest::run({tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                       (dir / "out3").string(), "-TargetedDataExtraction:Calibration:tr_irt_priority_sampling",
                       (dir / "missing.tsv").string(), "-no_progress"});
  EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("Parameter error: Priority iRT file does not exist: "), std::string::npos);

  // No calibration configured and no peak passing the picker: a null transformation, then the
  // zero-rows error naming the calibration settings.
  r = ZelvorTest::run({tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                       (dir / "out4").string(), "-TargetedDataExtraction:Calibration:auto_irt:enabled", "false",
                       "-TargetedDataExtraction:Scoring:TransitionGroupPicker:min_peak_width",
                       "100000", "-no_progress"});
  EXPECT_EQ(r.exit_code, 13) << r.out << r.err;
  EXPECT_NE(r.out.find("Neither rt_norm nor linear iRT peptides nor auto_irt are configured; a null RT "
                       "transformation will be used."),
            std::string::npos)
    << r.out;
  EXPECT_NE(r.err.find("Targeted extraction produced zero Glimra feature rows across all runs."), std::string::npos)
    << r.err;
}

// diaPASEF-like data (ion-mobility arrays and window bounds): PASEF switched on automatically,
// the ion-mobility windows filled in, the peptides still found at their apex and scored in the
// mobility dimension too; with ion mobility disabled the scores are switched off with one line
// and no ion-mobility score is stored. Mobilograms (.xim, read by
// pyarrow) peak at the simulated ion mobility; with ion mobility disabled none is written.
TEST(SweepPipelineExtraction, IonMobilityRun)
{
  ZelvorTest::ScratchDir dir;
  const auto run = dir / "imrun.mzML", library = dir / "im.tsv", truth = dir / "imtruth.tsv";
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                            library.string(), "-out_truth", truth.string(), "-windows", "8", "-gradient", "600",
                            "-transitions", "600", "-im"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = ZelvorTest::run({tool(), "-in", run.string(), "-tr", library.string(), "-out_dir", (dir / "out").string(),
                       "-workflow:keep_intermediate_files", "true", "-TargetedDataExtraction:write_mobilograms", "true",
                       "-no_progress"});
  EXPECT_NE(r.out.find("Auto-detected ion mobility (PASEF) data from SWATH windows. Enabling PASEF mode automatically."),
            std::string::npos)
    << r.out;
  EXPECT_NE(r.out.find("Auto-applying MS2 ion mobility extraction window of 0.06 1/K0"), std::string::npos);
  const auto check = ZelvorTest::runPythonCheck(
    "check_extraction.py",
    {(dir / "out" / "SweepPipeline_intermediates" / "workflow.grz").string(), run.string(), truth.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const auto mobilograms = ZelvorTest::runPythonCheck(
    "check_mobilograms.py", {(dir / "out" / "imrun.mobi.xim").string(),
                             (dir / "out" / "SweepPipeline_intermediates" / "workflow.grz").string(), truth.string()});
  EXPECT_EQ(mobilograms.exit_code, 0) << mobilograms.out << mobilograms.err;
  const auto im_scores = ZelvorTest::runPythonCheck(
    "check_im_scores.py",
    {(dir / "out" / "SweepPipeline_intermediates" / "workflow.grz").string(), truth.string(), "present"});
  EXPECT_EQ(im_scores.exit_code, 0) << im_scores.out << im_scores.err;

  r = ZelvorTest::run({tool(), "-in", run.string(), "-tr", library.string(), "-out_dir", (dir / "out2").string(),
                       "-TargetedDataExtraction:ion_mobility_mode", "disabled", "-TargetedDataExtraction:write_mobilograms",
                       "true", "-workflow:keep_intermediate_files", "true", "-no_progress"});
  EXPECT_NE(r.out.find("Ion mobility mode is disabled; suppressing mobilogram output for this run."), std::string::npos)
    << r.out;
  EXPECT_FALSE(fs::exists(dir / "out2" / "imrun.mobi.xim"));
  EXPECT_NE(r.out.find("Overriding TargetedDataExtraction:Scoring:Scores:use_ion_mobility_scores to false because "
                       "ion mobility mode is disabled."),
            std::string::npos)
    << r.out;
  EXPECT_EQ(r.out.find("Auto-detected ion mobility (PASEF)"), std::string::npos);
  const auto no_im_scores = ZelvorTest::runPythonCheck(
    "check_im_scores.py",
    {(dir / "out2" / "SweepPipeline_intermediates" / "workflow.grz").string(), truth.string(), "absent"});
  EXPECT_EQ(no_im_scores.exit_code, 0) << no_im_scores.out << no_im_scores.err;
}

// The working file's content (its schema, every table's rows with their rowids) does not depend on
// the number of threads (windows are merged in order); its pages may lie apart where feature rows
// joined it while it was being made.
TEST(SweepPipelineExtraction, SameWorkingFileWithOneOrThreeThreads)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  for (const char* threads : {"1", "3"})
  {
    ZelvorTest::run({tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                     (dir / (std::string("t") + threads)).string(), "-workflow:keep_intermediate_files", "true",
                     "-threads", threads, "-test", "-no_progress"});
  }
  const auto one = dir / "t1" / "SweepPipeline_intermediates" / "workflow.grz";
  const auto three = dir / "t3" / "SweepPipeline_intermediates" / "workflow.grz";
  ASSERT_TRUE(fs::exists(one));
  EXPECT_TRUE(ZelvorTest::sqliteContent(one) == ZelvorTest::sqliteContent(three));
}

// Nor on how the work is cut or where the spectra are read from: batch sizes, windows at once
// and every read mode give the same working file as one thread with the defaults.
TEST(SweepPipelineExtraction, SameWorkingFileAtAnyBatchingAndReadMode)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  // threads, batchSize, innerBatchSize, maxConcurrentSwaths, readOptions; every case names the
  // same options, so that only their values differ.
  const std::vector<std::vector<std::string>> cases = {
    {"1", "0", "-1", "-1", "normal"},
    {"3", "7", "-1", "2", "normal"},
    {"2", "0", "5", "-1", "workingInMemory"},
    {"3", "0", "-1", "-1", "cache"},
    {"2", "7", "-1", "-1", "cache"}, // windows of several units read once from their cache files
    {"2", "1", "-1", "1", "cacheWorkingInMemory"},
  };
  const std::string t = "-TargetedDataExtraction:";
  std::string reference;
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    const auto& c = cases[i];
    const auto out = dir / ("case" + std::to_string(i));
    const auto r = ZelvorTest::run({tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                                    out.string(), "-workflow:keep_intermediate_files", "true", "-test", "-no_progress",
                                    "-threads", c[0], t + "batchSize", c[1], t + "innerBatchSize", c[2],
                                    t + "maxConcurrentSwaths", c[3], t + "readOptions", c[4]});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string grz = ZelvorTest::sqliteContent(out / "SweepPipeline_intermediates" / "workflow.grz");
    if (i == 0) reference = grz;
    else EXPECT_TRUE(grz == reference) << "case " << i;
  }
  EXPECT_FALSE(reference.empty());
}

// Calibration variants: the RT models of RTNormalization and a linear iRT list (which switches
// auto-iRT off with a warning); each must still place the peptides at their apex.
TEST(SweepPipelineExtraction, CalibrationVariants)
{
  const auto& data = twoRuns();
  const std::string irtkit = ZelvorTest::sourcePath("share/Zelvor/CHEMISTRY/irtkit.tsv").string();
  const std::string rtn = "-TargetedDataExtraction:Calibration:RTNormalization:alignmentMethod";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
    {{rtn, "lowess"}, ""},
    {{rtn, "b_spline"}, ""},
    {{rtn, "interpolated"}, ""},
    {{"-TargetedDataExtraction:Calibration:files:linear_irt_file", irtkit},
     "TargetedDataExtraction:Calibration:files:linear_irt_file provided -> disabling auto_irt and ignoring "
     "tr_irt_priority_sampling."},
  };
  ZelvorTest::ScratchDir dir;
  int index = 0;
  for (const auto& [options, message] : cases)
  {
    const fs::path out = dir / ("out" + std::to_string(index++));
    std::vector<std::string> args = {tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                                     out.string(), "-workflow:keep_intermediate_files", "true", "-no_progress"};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = ZelvorTest::run(args);
    const auto lines = calibrationLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << options[1] << "\n" << r.out << r.err;
    EXPECT_NEAR(lines[0].first, 3.0, 0.05) << options[1];
    if (!message.empty())
    {
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    const auto check = ZelvorTest::runPythonCheck(
      "check_extraction.py",
      {(out / "SweepPipeline_intermediates" / "workflow.grz").string(), data.a.string(), data.truth_a.string()});
    EXPECT_EQ(check.exit_code, 0) << options[1] << "\n" << check.out << check.err;
  }
}

// Chromatograms as mzML (numpress-compressed arrays): msconvert decodes them and pymzml reads
// its output (pymzml itself has no decoder for numpress followed by zlib).
TEST(SweepPipelineExtraction, ChromatogramMzML)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  const fs::path chrom = dir / "c.chrom.mzML";
  const auto r = ZelvorTest::run({tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                                  (dir / "out").string(), "-TargetedDataExtraction:out_chrom", chrom.string(),
                                  "-no_progress"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(fs::exists(chrom));
  if (!fs::exists("/usr/bin/msconvert"))
  {
    ZELVOR_SKIP_MISSING_CHECKER() << "msconvert not installed (libpwiz-tools)";
  }
  const auto converted = ZelvorTest::runConverter({"/usr/bin/msconvert", chrom.string(), "-o", (dir / "mc").string(),
                                          "--outfile", "converted.mzML", "--mzML"});
  ASSERT_EQ(converted.exit_code, 0) << converted.out << converted.err;
  const auto check =
    ZelvorTest::runPythonCheck("check_chromatograms.py", {(dir / "mc" / "converted.mzML").string(), "1000"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// The extra RT window pads the written chromatograms (read back by pyarrow) and nothing else:
// the working file holds the same features with and without it.
TEST(SweepPipelineExtraction, ExtraRtWindowPadsOnlyTheWrittenChromatograms)
{
  const auto& data = twoRuns();
  ZelvorTest::ScratchDir dir;
  std::vector<std::string> grz, points;
  for (const char* extra : {"0", "120"})
  {
    const fs::path out = dir / (std::string("extra") + extra);
    const fs::path chrom = out / "c.xic";
    const auto r = ZelvorTest::run({tool(), "-in", data.a.string(), "-tr", data.library.string(), "-out_dir",
                                    out.string(), "-workflow:keep_intermediate_files", "true", "-test", "-no_progress",
                                    "-TargetedDataExtraction:out_chrom", chrom.string(),
                                    "-TargetedDataExtraction:extra_rt_extraction_window", extra});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    grz.push_back(ZelvorTest::sqliteContent(out / "SweepPipeline_intermediates" / "workflow.grz"));
    const auto check = ZelvorTest::runPythonCheck("check_grzpq.py", {"trace", chrom.string(), "retention_time_array"});
    ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(check.out, m, std::regex(R"("points": \[([0-9, ]*)\])"))) << check.out;
    points.push_back(m[1]);
  }
  EXPECT_FALSE(grz[0].empty());
  EXPECT_TRUE(grz[0] == grz[1]) << "the extra window changed the features";
  const auto counts = [](const std::string& list) {
    std::vector<int> v;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) v.push_back(std::stoi(item));
    return v;
  };
  const auto plain = counts(points[0]), padded = counts(points[1]);
  ASSERT_EQ(plain.size(), padded.size());
  ASSERT_FALSE(plain.empty());
  // The simulated cycle is 3 s: 120 s more hold about 40 more points, unless the run ends.
  std::size_t longer = 0;
  for (std::size_t i = 0; i < plain.size(); ++i)
  {
    EXPECT_GE(padded[i], plain[i]) << "chromatogram " << i;
    if (padded[i] >= plain[i] + 30) ++longer;
  }
  EXPECT_GT(longer, plain.size() / 2);
}
