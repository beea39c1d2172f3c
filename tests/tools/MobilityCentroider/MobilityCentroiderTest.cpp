// MobilityCentroider run as a process on the shared diaPASEF run (.d and mzML) and on generated
// runs: picked output checked by the mzML schema and by pymzml against the raw points, the same
// bytes for any thread count and either processing road, and the refusals and failures leaving
// no output behind.
#include "DRUVMobilityCentroider.h"

#include <zelvor/analysis/centroiding/MobilityCentroider.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"
#include "TimsRunWriter.h"

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  std::string tool() { return ZelvorTest::toolBinary("MobilityCentroider").string(); }
  std::string schemaDir() { return ZelvorTest::sharedData("mzml/schema").string(); }

  ZelvorTest::ProcessResult runTool(std::vector<std::string> args)
  {
    args.insert(args.begin(), tool());
    args.push_back("-no_progress");
    return ZelvorTest::run(args);
  }

  MSExperiment load(const fs::path& path)
  {
    MSExperiment run;
    MzMLFile().load(path.string(), run);
    return run;
  }

  // The processing record of the run names peak picking (MS:1000035).
  bool hasPeakPickingRecord(const fs::path& path)
  {
    return ZelvorTest::readFile(path).find("accession=\"MS:1000035\"") != std::string::npos;
  }

  // A small run whose MS1 and MS2 frames carry per-peak ion mobility; with `broken`, one MS2
  // spectrum's ion-mobility array misses a value.
  MSExperiment makeFrames(bool broken)
  {
    MSExperiment run;
    for (int i = 0; i < 12; ++i)
    {
      MSSpectrum s;
      s.setMSLevel(i % 3 == 0 ? 1 : 2);
      s.setRT(10.0 + i);
      s.setNativeID("scan=" + std::to_string(i + 1));
      std::vector<float> im;
      for (int scan = 0; scan < 20; ++scan)
      {
        for (double mz : {400.2, 612.8})
        {
          s.push_back(Peak1D(mz + 1e-4 * (scan % 2), static_cast<float>(100 + 50 * (10 - std::abs(scan - 10)))));
          im.push_back(static_cast<float>(1.1 - 0.01 * scan));
        }
      }
      if (broken && i == 5) im.pop_back();
      s.setIMData(im, DriftTimeUnit::VSSC);
      run.addSpectrum(s);
    }
    return run;
  }
} // namespace

TEST(MobilityCentroiderTool, PicksTheDiaPasefRunFromBothInputs)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_folder, "timstof/diaPASEF.d");
  ZELVOR_REQUIRE_SHARED_DATA(mzml_gz, "timstof/diaPASEF.mzML.gz");
  ZelvorTest::ScratchDir dir;
  // The raw points of the .d run, as the timsTOF reader gives them.
  const auto raw_d = dir / "raw_d.mzML";
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SpectraTool").string(), "convert", d_folder.string(), raw_d.string()}).exit_code, 0);

  struct Input
  {
    std::string name;
    fs::path in;
    fs::path raw;
  };
  for (const Input& input : {Input{"d", d_folder, raw_d}, Input{"mzml", mzml_gz, mzml_gz}})
  {
    for (const std::string method : {"mobilogram", "cluster", "traces"})
    {
      const std::string what = input.name + "/" + method;
      const auto one = dir / (input.name + "_" + method + "_1.mzML");
      const auto four = dir / (input.name + "_" + method + "_4.mzML");
      auto r = runTool({"-in", input.in.string(), "-out", one.string(), "-method", method, "-threads", "1", "-test"});
      ASSERT_EQ(r.exit_code, 0) << what << r.err;
      r = runTool({"-in", input.in.string(), "-out", four.string(), "-method", method, "-threads", "4", "-test"});
      ASSERT_EQ(r.exit_code, 0) << what << r.err;
      EXPECT_EQ(ZelvorTest::readFile(one), ZelvorTest::readFile(four)) << what << ": thread count changed the output";

      auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {one.string(), schemaDir()});
      EXPECT_EQ(check.exit_code, 0) << what << check.out << check.err;
      check = ZelvorTest::runPythonCheck("check_mobility_picking.py", {input.raw.string(), one.string()});
      EXPECT_EQ(check.exit_code, 0) << what << check.out << check.err;

      const MSExperiment picked = load(one);
      for (const auto& s : picked.getSpectra())
      {
        if (!s.containsIMData()) continue;
        EXPECT_EQ(s.getIMPeakType(), IMPeakType::IM_CENTROIDED) << what << " " << s.getNativeID();
      }
      EXPECT_TRUE(hasPeakPickingRecord(one)) << what;
    }
  }
}

TEST(MobilityCentroiderTool, StreamedAndInMemoryRoadsWriteTheSameFile)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml_gz, "timstof/diaPASEF.mzML.gz");
  ZelvorTest::ScratchDir dir;
  for (const std::string method : {"mobilogram", "traces"})
  {
    ASSERT_EQ(runTool({"-in", mzml_gz.string(), "-out", (dir / "mem.mzML").string(), "-method", method, "-test"}).exit_code, 0);
    ASSERT_EQ(runTool({"-in", mzml_gz.string(), "-out", (dir / "low.mzML").string(), "-method", method, "-test",
                       "-processOption", "lowmemory"})
                .exit_code,
              0);
    EXPECT_EQ(ZelvorTest::readFile(dir / "mem.mzML"), ZelvorTest::readFile(dir / "low.mzML")) << method;
  }
}

TEST(MobilityCentroiderTool, GeneratedFramesArePickedAtEveryMsLevel)
{
  ZelvorTest::ScratchDir dir;
  MzMLFile().store((dir / "frames.mzML").string(), makeFrames(false));
  for (const std::string road : {"inmemory", "lowmemory"})
  {
    const auto out = dir / (road + ".mzML");
    const auto r = runTool({"-in", (dir / "frames.mzML").string(), "-out", out.string(), "-processOption", road});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const MSExperiment picked = load(out);
    ASSERT_EQ(picked.size(), 12u);
    for (const auto& s : picked.getSpectra())
    {
      EXPECT_EQ(s.size(), 2u) << road << " level " << s.getMSLevel();
      EXPECT_EQ(s.getIMPeakType(), IMPeakType::IM_CENTROIDED) << road;
    }
    EXPECT_TRUE(hasPeakPickingRecord(out)) << road;
  }
}

TEST(MobilityCentroiderTool, RunsWithoutUsableMobilityAreCopiedOrRefused)
{
  ZelvorTest::ScratchDir dir;
  // No ion mobility: copied unchanged with a warning, on both roads; also when only a later
  // spectrum carries ion mobility (the streamed road looks at the first MS1 spectrum).
  MSExperiment plain;
  for (int i = 0; i < 3; ++i)
  {
    MSSpectrum s;
    s.setRT(i);
    s.setNativeID("scan=" + std::to_string(i + 1));
    s.push_back(Peak1D(500.0 + i, 100.0f));
    plain.addSpectrum(s);
  }
  MzMLFile().store((dir / "plain.mzML").string(), plain);
  MSExperiment late = plain;
  late.addSpectrum(makeFrames(false)[0]);
  late.getSpectra().back().setNativeID("scan=9");
  MzMLFile().store((dir / "late.mzML").string(), late);
  for (const std::string road : {"inmemory", "lowmemory"})
  {
    const auto out = dir / ("plain_" + road + ".mzML");
    auto r = runTool({"-in", (dir / "plain.mzML").string(), "-out", out.string(), "-processOption", road});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE((r.out + r.err).find("Warning: Input file does not contain ion mobility data. No peak picking will be performed."),
              std::string::npos)
      << r.out << r.err;
    const MSExperiment copy = load(out);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[1][0].getMZ(), 501.0);
    EXPECT_FALSE(hasPeakPickingRecord(out));
  }
  const auto late_out = dir / "late_out.mzML";
  ASSERT_EQ(runTool({"-in", (dir / "late.mzML").string(), "-out", late_out.string(), "-processOption", "lowmemory"}).exit_code, 0);
  EXPECT_EQ(load(late_out).getSpectra().back().size(), 40u) << "streamed road copies when the first MS1 spectrum has no ion mobility";

  // One drift time per spectrum: exit 6 and no output, on both roads.
  MSExperiment per_spectrum = plain;
  for (auto& s : per_spectrum.getSpectra())
  {
    s.setDriftTime(12.5);
    s.setDriftTimeUnit(DriftTimeUnit::MILLISECOND);
  }
  MzMLFile().store((dir / "per_spectrum.mzML").string(), per_spectrum);
  for (const std::string road : {"inmemory", "lowmemory"})
  {
    const auto out = dir / ("per_spectrum_" + road + ".mzML");
    const auto r = runTool({"-in", (dir / "per_spectrum.mzML").string(), "-out", out.string(), "-processOption", road});
    EXPECT_EQ(r.exit_code, 6) << road;
    EXPECT_NE((r.out + r.err).find("Error: Input data has single drift time per spectrum (IM_SPECTRUM format). "
                                   "MobilityCentroider requires per-peak IM arrays (IM_PEAK format)."),
              std::string::npos)
      << r.out << r.err;
    EXPECT_FALSE(fs::exists(out)) << road;
  }
}

TEST(MobilityCentroiderTool, AFailingSpectrumEndsTheRunWithoutOutput)
{
  // In the parallel loop every other spectrum is still picked and the failure comes back after
  // the loop.
  MSExperiment run = makeFrames(true);
  const MobilityCentroider picker;
  EXPECT_THROW(DRUVMobilityCentroider::pickRun(picker, "mobilogram", run, false), Exception::ParseError);
  for (std::size_t i = 0; i < run.size(); ++i)
  {
    EXPECT_EQ(run[i].getIMPeakType(), i == 5 ? IMPeakType::IM_UNKNOWN : IMPeakType::IM_CENTROIDED) << i;
  }

  // A run that breaks off in the middle (the reader fails after spectra were written on the
  // streamed road): exit 3 and nothing under the output name or beside it.
  ZelvorTest::ScratchDir dir;
  MzMLFile().store((dir / "frames.mzML").string(), makeFrames(false));
  const std::string text = ZelvorTest::readFile(dir / "frames.mzML");
  const auto cut = text.find("<spectrum ", text.find("<spectrum ", text.find("<spectrum ") + 1) + 1);
  ZelvorTest::writeFile(dir / "truncated.mzML", text.substr(0, cut + 200));
  for (const std::string road : {"inmemory", "lowmemory"})
  {
    const auto out = dir / ("broken_" + road + ".mzML");
    const auto r = runTool({"-in", (dir / "truncated.mzML").string(), "-out", out.string(), "-processOption", road,
                            "-threads", "4"});
    EXPECT_EQ(r.exit_code, 3) << road << r.out << r.err;
    EXPECT_FALSE(fs::exists(out)) << road;
    for (const auto& entry : fs::directory_iterator(dir.path()))
    {
      EXPECT_EQ(entry.path().filename().string().find("broken_" + road), std::string::npos) << entry.path();
    }
  }
}

TEST(MobilityCentroiderTool, BrukerReaderCentroidingIsOnlyClaimedWhenComplete)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_folder, "timstof/diaPASEF.d");
  ZelvorTest::ScratchDir dir;
  // With both MS1 tolerances set the reader centroids the MS1 frames only; the MS2 frames are
  // then picked by the program, so that every spectrum labelled as picked is picked.
  const auto out = dir / "reader.mzML";
  auto r = runTool({"-in", d_folder.string(), "-out", out.string(), "-bruker:ms1_centroid_im_pct", "3",
                    "-bruker:ms1_centroid_algo", "greedy2d", "-test"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("MobilityCentroider picks the remaining spectra."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Skipping MobilityCentroider algorithm."), std::string::npos) << r.out;
  const MSExperiment picked = load(out);
  ASSERT_FALSE(picked.empty());
  std::size_t ms2 = 0;
  for (const auto& s : picked.getSpectra())
  {
    EXPECT_EQ(s.getIMPeakType(), IMPeakType::IM_CENTROIDED) << s.getNativeID();
    ms2 += s.getMSLevel() == 2;
  }
  EXPECT_GT(ms2, 0u);
  EXPECT_TRUE(hasPeakPickingRecord(out));
  const auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {out.string(), schemaDir()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // lowmemory with a .d folder: warning, then the in-memory road; "auto" export mode reads too.
  r = runTool({"-in", d_folder.string(), "-out", (dir / "low.mzML").string(), "-processOption", "lowmemory",
               "-bruker:export_mode", "auto"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE((r.out + r.err).find("Warning: 'lowmemory' processing is not yet supported for Bruker .d files. Data will be "
                                 "loaded fully into memory."),
            std::string::npos)
    << r.out << r.err;
}

// Each reader algorithm on the .d road (and from a .d.zip): the reader's centroids equal a numpy
// re-implementation of the rule on the raw points; the program picks nothing more, and says so
// when both MS1 tolerances are set.
TEST(MobilityCentroiderTool, ReaderAlgorithmsOnTheBrukerRoad)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_folder, "timstof/diaPASEF.d");
  ZelvorTest::ScratchDir dir;
  const auto raw = dir / "raw.mzML";
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SpectraTool").string(), "convert", d_folder.string(), raw.string()}).exit_code, 0);
  ZelvorTest::zipFolder(d_folder, dir / "diaPASEF.d.zip", false, "diaPASEF.d/");
  const std::string skipped = "Built-in Bruker IM centroiding was applied during .d loading ";
  struct Case
  {
    std::string name;
    std::vector<std::string> options;
    std::string info; // expected information line, empty for none
    std::vector<std::string> check; // check_tims_signal.py mode and rule arguments
  };
  const std::vector<Case> cases = {
    {"hillbased", {"-bruker:ms1_centroid_algo", "hillbased", "-bruker:ms2_centroid_algo", "hillbased"}, "",
     {"hills", "10", "1", "20", "2", "1.3", "0"}},
    {"hillbased, tuned",
     {"-bruker:ms1_centroid_algo", "hillbased", "-bruker:ms1_centroid_im_pct", "3", "-bruker:ms2_centroid_algo", "hillbased",
      "-bruker:ms1_centroid_mz_ppm", "15", "-bruker:ms2_centroid_min_hill_length", "1", "-bruker:centroid_valley_factor", "1.1",
      "-bruker:centroid_max_scan_gap", "1"},
     skipped + "(ms1_centroid_mz_ppm=15, ms1_centroid_im_pct=3). Skipping MobilityCentroider algorithm.",
     {"hills", "15", "1", "20", "1", "1.1", "1"}},
    {"greedy2d", {"-bruker:ms1_centroid_algo", "greedy2d", "-bruker:ms1_centroid_im_pct", "2.5", "-bruker:ms2_centroid_algo", "greedy2d"},
     skipped + "(ms1_centroid_mz_ppm=10, ms1_centroid_im_pct=2.5). Skipping MobilityCentroider algorithm.",
     {"greedy", "10", "2.5", "20", "2.5"}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto out = dir / (c.name + ".mzML");
    std::vector<std::string> args = {"-in", d_folder.string(), "-out", out.string(), "-test"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = runTool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Built-in Bruker"), c.info.empty() ? std::string::npos : r.out.find(c.info)) << r.out;
    EXPECT_TRUE(hasPeakPickingRecord(out));
    const MSExperiment picked = load(out);
    for (const auto& s : picked.getSpectra()) EXPECT_EQ(s.getIMPeakType(), IMPeakType::IM_CENTROIDED) << s.getNativeID();
    std::vector<std::string> check = {c.check[0], raw.string(), out.string(), d_folder.string()};
    check.insert(check.end(), c.check.begin() + 1, c.check.end());
    const auto result = ZelvorTest::runPythonCheck("check_tims_signal.py", check);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  }
  // The zipped folder gives the same spectra.
  std::vector<std::string> args = {"-in", (dir / "diaPASEF.d.zip").string(), "-out", (dir / "zip.mzML").string(), "-test"};
  args.insert(args.end(), cases[0].options.begin(), cases[0].options.end());
  ASSERT_EQ(runTool(args).exit_code, 0);
  const MSExperiment from_zip = load(dir / "zip.mzML"), from_folder = load(dir / (cases[0].name + ".mzML"));
  ASSERT_EQ(from_zip.size(), from_folder.size());
  for (std::size_t i = 0; i < from_zip.size(); ++i)
  {
    EXPECT_EQ(static_cast<const std::vector<Peak1D>&>(from_zip[i]), static_cast<const std::vector<Peak1D>&>(from_folder[i])) << i;
  }
  // A bad archive: exit 3, the cause on the error stream, no output.
  ZelvorTest::writeFile(dir / "bad.d.zip", "PK\x03\x04 cut short");
  const auto r = runTool({"-in", (dir / "bad.d.zip").string(), "-out", (dir / "bad.mzML").string()});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("bad .d.zip archive"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "bad.mzML"));
}

TEST(MobilityCentroiderTool, AlgorithmSectionAndBrukerOptions)
{
  ZelvorTest::ScratchDir dir;
  const auto ini = dir / "defaults.ini";
  ASSERT_EQ(runTool({"-write_ini", ini.string()}).exit_code, 0);
  const std::string text = ZelvorTest::readFile(ini);
  for (const char* key : {"name=\"pickIMTraces\"", "name=\"pickIMCluster\"", "name=\"pickIMElutionProfiles\"",
                          "name=\"ms1_centroid_im_pct\"", "name=\"export_mode\" value=\"frame\""})
  {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  // A bad algorithm value ends with the parameter exit code.
  MzMLFile().store((dir / "frames.mzML").string(), makeFrames(false));
  const auto r = runTool({"-in", (dir / "frames.mzML").string(), "-out", (dir / "x.mzML").string(),
                          "-algorithm:pickIMTraces:valley_factor", "0.5"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.mzML"));
}

// An output that is the input by any name is refused (exit 6); the run stays as it was.
TEST(MobilityCentroiderTool, OutputOverTheInputIsRefused)
{
  ZelvorTest::ScratchDir dir;
  const fs::path in = dir / "frames.mzML";
  MzMLFile().store(in.string(), makeFrames(false));
  fs::create_symlink(in, dir / "alias.mzML");
  const std::string before = ZelvorTest::readFile(in);
  for (const fs::path& out : {in, dir / "alias.mzML"})
  {
    const auto r = runTool({"-in", in.string(), "-out", out.string()});
    EXPECT_EQ(r.exit_code, 6) << out << ": " << r.err;
    EXPECT_NE(r.err.find("The output '" + out.string() + "' (parameter '-out') is the input '" + in.string() +
                         "' (parameter '-in')"),
              std::string::npos)
      << r.err;
  }
  EXPECT_EQ(ZelvorTest::readFile(in), before);
  EXPECT_TRUE(fs::is_symlink(dir / "alias.mzML"));
}
