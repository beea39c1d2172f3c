// The timsTOF reader's signal settings (centroiding, DIA MS2 sums, isotopic prefilter, m/z
// recalibration) on the shared real diaPASEF run, the simulated folders and small constructed
// runs. The centroids themselves are checked against a numpy re-implementation of each rule in
// tests/python/check_tims_signal.py (MobilityCentroider and WindowMetrics tests run it).
#include <zelvor/base/LogStream.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"
#include "TimsRunWriter.h"

#include <cmath>
#include <functional>
#include <sstream>

using namespace Zelvor;
namespace fs = std::filesystem;
using Config = BrukerTimsFile::Config;
using Algo = BrukerTimsFile::CentroidAlgorithm;

namespace
{
  MSExperiment load(const fs::path& path, const Config& config = Config())
  {
    MSExperiment e;
    BrukerTimsFile().load(path.string(), e, config);
    return e;
  }

  bool samePeaks(const MSSpectrum& a, const MSSpectrum& b)
  {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
    {
      if (a[k].getMZ() != b[k].getMZ() || a[k].getIntensity() != b[k].getIntensity()) return false;
    }
    return true;
  }

  // Warnings written while `body` runs.
  std::string warningsOf(const std::function<void()>& body)
  {
    std::ostringstream captured;
    Logger::addSink(Logger::Channel::Warn, &captured);
    Logger::setConsoleOutput(Logger::Channel::Warn, false);
    body();
    Logger::removeSink(Logger::Channel::Warn, &captured);
    Logger::setConsoleOutput(Logger::Channel::Warn, true);
    return captured.str();
  }

  // Intensity-weighted m/z error (ppm) of the MS1 points within 20 ppm of `reference`.
  double referenceError(const MSSpectrum& ms1, double reference)
  {
    double sum = 0, weight = 0;
    for (const auto& p : ms1)
    {
      if (std::fabs(p.getMZ() - reference) > reference * 20e-6) continue;
      sum += p.getIntensity() * p.getMZ();
      weight += p.getIntensity();
    }
    return (sum / weight - reference) / reference * 1e6;
  }
} // namespace

// Each setting acts on the spectra it names and leaves the others as read.
TEST(BrukerTimsSignal, EachSettingChangesTheSpectraItNames)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  enum class Effect
  {
    SAME,        // peaks as read
    CENTROIDED,  // IM-centroided, fewer peaks
    ALL_KEPT,    // IM-centroided, fewer peaks, the same total intensity
    FEWER        // points dropped, not centroided
  };
  struct Case
  {
    std::string name;
    std::function<void(Config&)> set;
    Effect ms1, ms2;
  };
  const std::vector<Case> cases = {
    {"ms1 hillbased", [](Config& c) { c.ms1_centroid_algo = Algo::HILLBASED; }, Effect::ALL_KEPT, Effect::SAME},
    {"ms1 hillbased, MS1 ppm 0", [](Config& c) { c.ms1_centroid_algo = Algo::HILLBASED; c.ms1_centroid_mz_ppm = 0; }, Effect::SAME, Effect::SAME},
    {"ms1 greedy2d without IM tolerance", [](Config& c) { c.ms1_centroid_algo = Algo::GREEDY2D; }, Effect::SAME, Effect::SAME},
    {"ms1 greedy2d", [](Config& c) { c.ms1_centroid_algo = Algo::GREEDY2D; c.ms1_centroid_im_pct = 3; }, Effect::ALL_KEPT, Effect::SAME},
    {"ms2 hillbased", [](Config& c) { c.ms2_centroid_algo = Algo::HILLBASED; }, Effect::SAME, Effect::CENTROIDED},
    {"ms2 hillbased, min length 1", [](Config& c) { c.ms2_centroid_algo = Algo::HILLBASED; c.ms2_centroid_min_hill_length = 1; },
     Effect::SAME, Effect::ALL_KEPT},
    {"ms2 hillbased, MS2 ppm 0 falls back to off", [](Config& c) { c.ms2_centroid_algo = Algo::HILLBASED; c.ms2_centroid_mz_ppm = 0; },
     Effect::SAME, Effect::SAME},
    {"ms2 greedy2d", [](Config& c) { c.ms2_centroid_algo = Algo::GREEDY2D; }, Effect::SAME, Effect::ALL_KEPT},
    {"dia sum, denoised", [](Config& c) { c.dia_ms2_n_neighbors = 1; }, Effect::SAME, Effect::FEWER},
    {"dia sum, no denoising (one frame per group)", [](Config& c) { c.dia_ms2_n_neighbors = 1; c.dia_ms2_min_support = 0; },
     Effect::SAME, Effect::SAME},
    {"dia centroid", [](Config& c) { c.dia_ms2_n_neighbors = 2; c.dia_ms2_centroid = true; }, Effect::SAME, Effect::CENTROIDED},
    {"dia centroid without sum", [](Config& c) { c.dia_ms2_centroid = true; }, Effect::SAME, Effect::SAME},
    {"isotopic prefilter", [](Config& c) { c.isotopic_prefilter = true; }, Effect::FEWER, Effect::FEWER},
  };
  const MSExperiment raw = load(d_path);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Config config;
    c.set(config);
    const MSExperiment e = load(d_path, config);
    ASSERT_EQ(e.size(), raw.size());
    for (std::size_t i = 0; i < e.size(); ++i)
    {
      const Effect effect = e[i].getMSLevel() == 1 ? c.ms1 : c.ms2;
      const bool centroided = effect == Effect::CENTROIDED || effect == Effect::ALL_KEPT;
      EXPECT_EQ(e[i].getIMPeakType(), centroided ? IMPeakType::IM_CENTROIDED : IMPeakType::IM_PROFILE) << i;
      EXPECT_EQ(samePeaks(e[i], raw[i]), effect == Effect::SAME) << i;
      if (effect != Effect::SAME)
      {
        EXPECT_LT(e[i].size(), raw[i].size()) << i;
      }
      if (effect == Effect::ALL_KEPT)
      {
        EXPECT_NEAR(e[i].calculateTIC(), raw[i].calculateTIC(), 1e-6 * raw[i].calculateTIC()) << i;
      }
      if (centroided)
      {
        EXPECT_TRUE(e[i].isSorted()) << i;
      }
      EXPECT_EQ(e[i].getFloatDataArrays().size(), 1u) << "only the ion-mobility array";
    }
  }

  // ms2_centroid_algo takes precedence over dia_ms2_centroid.
  Config hills;
  hills.dia_ms2_n_neighbors = 1;
  hills.ms2_centroid_algo = Algo::HILLBASED;
  Config both = hills;
  both.dia_ms2_centroid = true;
  const MSExperiment a = load(d_path, hills), b = load(d_path, both);
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_TRUE(samePeaks(a[i], b[i])) << i;
}

TEST(BrukerTimsSignal, HillBoundsAreAttachedOnRequest)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  Config config;
  config.ms1_centroid_algo = Algo::HILLBASED;
  config.ms2_centroid_algo = Algo::HILLBASED;
  config.expose_hill_bounds = true;
  const MSExperiment e = load(d_path, config);
  for (const auto& s : e.getSpectra())
  {
    ASSERT_EQ(s.getFloatDataArrays().size(), 5u);
    const auto& arrays = s.getFloatDataArrays();
    const auto& im = arrays[s.getIMData().first];
    auto array = [&](const std::string& name) -> const DataArrays::FloatDataArray& {
      return *std::find_if(arrays.begin(), arrays.end(), [&](const auto& a) { return a.getName() == name; });
    };
    const auto &mz_lo = array("hill m/z lower"), &mz_hi = array("hill m/z upper");
    const auto &im_lo = array("hill ion mobility lower"), &im_hi = array("hill ion mobility upper");
    ASSERT_EQ(mz_lo.size(), s.size());
    for (std::size_t k = 0; k < s.size(); ++k)
    {
      ASSERT_LE(mz_lo[k], s[k].getMZ() * (1 + 1e-6));
      ASSERT_GE(mz_hi[k], s[k].getMZ() * (1 - 1e-6));
      ASSERT_LE(im_lo[k], im[k] + 1e-6f);
      ASSERT_GE(im_hi[k], im[k] - 1e-6f);
    }
  }
  config.expose_hill_bounds = false;
  EXPECT_EQ(load(d_path, config)[0].getFloatDataArrays().size(), 1u);
}

// 1 or 2 neighbours sum 3 or 5 frames of the same window group; other groups never mix in.
TEST(BrukerTimsSignal, DiaFramesAreSummedWithinTheirWindowGroup)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::TimsRun run;
  run.windows = {{1, 0, 20, 500.0, 25.0}, {2, 0, 20, 600.0, 25.0}};
  // Frames alternate between groups 1 and 2; frame k of group 1 holds a point at TOF 1000 + k
  // (intensity 10 + k), group 2 points at TOF 5000.
  for (std::uint32_t k = 0; k < 5; ++k)
  {
    run.frames.push_back({9, 1, {{5, 1000 + k, 10 + k}, {5, 3000, 1}}});
    run.frames.push_back({9, 2, {{5, 5000, 100}}});
  }
  ZelvorTest::writeTimsRun(dir / "sum.d", run);
  struct Case
  {
    int neighbours;
    std::vector<std::size_t> sizes; // group 1 spectra: points
    std::vector<double> tic;        // group 1 spectra
  };
  for (const Case& c : std::vector<Case>{{0, {2, 2, 2, 2, 2}, {11, 12, 13, 14, 15}},
                                         {1, {3, 4, 4, 4, 3}, {23, 36, 39, 42, 29}},
                                         {2, {4, 5, 6, 5, 4}, {36, 50, 65, 54, 42}}})
  {
    SCOPED_TRACE(c.neighbours);
    Config config;
    config.dia_ms2_n_neighbors = c.neighbours;
    config.dia_ms2_min_support = 0;
    const MSExperiment e = load(dir / "sum.d", config);
    ASSERT_EQ(e.size(), 10u);
    for (std::size_t k = 0; k < 5; ++k)
    {
      EXPECT_EQ(e[2 * k].size(), c.sizes[k]) << k;
      EXPECT_DOUBLE_EQ(e[2 * k].calculateTIC(), c.tic[k]) << k;
      EXPECT_EQ(e[2 * k + 1].size(), 1u) << "group 2 is summed apart";
    }
  }
  // The simulated diaPASEF folder: two frames per window group, two windows per frame; each
  // window becomes the sum of itself in both frames of its group.
  ZELVOR_REQUIRE_SHARED_DATA(dia_path, "timstof/synthetic/dia_test.d");
  Config summed_config;
  summed_config.dia_ms2_n_neighbors = 1;
  summed_config.dia_ms2_min_support = 0;
  const MSExperiment dia_raw = load(dia_path), dia_summed = load(dia_path, summed_config);
  ASSERT_EQ(dia_summed.size(), 10u);
  for (const auto& [a, b] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 4}, {6, 8}, {7, 9}})
  {
    const double tic = dia_raw[a].calculateTIC() + dia_raw[b].calculateTIC();
    for (std::size_t i : {a, b})
    {
      EXPECT_NEAR(dia_summed[i].calculateTIC(), tic, 1e-9 * tic) << i;
      EXPECT_GT(dia_summed[i].size(), dia_raw[i].size()) << i;
    }
  }
  EXPECT_TRUE(samePeaks(dia_summed[0], dia_raw[0])) << "MS1 is not summed";

  // Denoising: the lone TOF 3000 cells (summed, but without neighbours) go; the run of
  // adjacent TOF indices 1000.. stays where at least `support` neighbours are occupied.
  Config config;
  config.dia_ms2_n_neighbors = 2;
  config.dia_ms2_min_support = 1;
  const MSExperiment denoised = load(dir / "sum.d", config);
  EXPECT_EQ(denoised[4].size(), 5u); // TOF 1000..1004, each next to another
  EXPECT_EQ(denoised[1].size(), 0u); // group 2: one lone cell
  config.dia_ms2_min_support = 2;
  EXPECT_EQ(load(dir / "sum.d", config)[4].size(), 3u); // the two ends have one neighbour only
}

// A point stays when a partner lies at +-1.003355/q within the tolerance and one scan.
TEST(BrukerTimsSignal, IsotopicPrefilterKeepsPointsWithPartners)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::TimsRun run;
  run.windows = {{1, 0, 20, 700.0, 600.0}};
  struct Case
  {
    const char* what;
    double mz;
    double partner_mz;
    std::uint32_t partner_scan;
    bool kept;
  };
  const double step = 1.003355;
  const std::vector<Case> cases = {
    {"q=1, same scan", 400.0, 400.0 + step, 10, true},
    {"q=2, next scan", 500.0, 500.0 + step / 2, 11, true},
    {"q=5, scan before, partner below", 550.0, 550.0 - step / 5, 9, true},
    {"partner two scans away", 600.0, 600.0 + step, 12, false},
    {"partner 100 ppm off", 700.0, (700.0 + step) * (1 + 100e-6), 10, false},
    {"q=6 is no partner", 800.0, 800.0 + step / 6, 10, false},
  };
  ZelvorTest::TimsFrame frame{0, -1, {}};
  for (const auto& c : cases)
  {
    frame.peaks.push_back({10, run.tof(c.mz), 1000});
    frame.peaks.push_back({c.partner_scan, run.tof(c.partner_mz), 500});
  }
  run.frames = {frame, frame};
  run.frames[1].msms_type = 9;
  run.frames[1].window_group = 1;
  ZelvorTest::writeTimsRun(dir / "iso.d", run);

  Config config;
  config.isotopic_prefilter = true;
  config.isotopic_prefilter_tol_ppm = 20;
  const MSExperiment e = load(dir / "iso.d", config);
  ASSERT_EQ(e.size(), 2u);
  for (const MSSpectrum& s : e.getSpectra()) // MS1 and DIA MS2 alike
  {
    for (const auto& c : cases)
    {
      const double mz = run.mz(run.tof(c.mz));
      const bool kept = std::any_of(s.begin(), s.end(), [&](const Peak1D& p) { return std::fabs(p.getMZ() - mz) < 1e-6; });
      EXPECT_EQ(kept, c.kept) << c.what << " (MS level " << s.getMSLevel() << ")";
    }
  }
  // Never on DDA MS2: the ddaPASEF spectra stay as read.
  ZELVOR_REQUIRE_SHARED_DATA(dda_path, "timstof/synthetic/dda_test.d");
  const MSExperiment raw = load(dda_path), filtered = load(dda_path, config);
  for (std::size_t i = 0; i < raw.size(); ++i)
  {
    if (raw[i].getMSLevel() == 2)
    {
      EXPECT_TRUE(samePeaks(raw[i], filtered[i])) << i;
    }
  }
}

TEST(BrukerTimsSignal, RecalibrationMovesTheReferenceIonsOntoTheirMasses)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  Config config;
  config.calibrate = true;
  const MSExperiment raw = load(d_path);
  MSExperiment recalibrated;
  EXPECT_EQ(warningsOf([&] { recalibrated = load(d_path, config); }), "");
  // The run's tuning-mix ions (analysis.tdf, CalibrationInfo) lie 1-7 ppm below their masses.
  for (double reference : {622.028961, 922.009799, 1221.990637})
  {
    SCOPED_TRACE(reference);
    const double before = referenceError(raw[0], reference), after = referenceError(recalibrated[0], reference);
    EXPECT_LT(before, -0.9);
    EXPECT_LT(std::fabs(after), 3.0);
  }
  ASSERT_EQ(recalibrated[1].size(), raw[1].size()); // MS2 spectra are recalibrated too
  EXPECT_NE(recalibrated[1][0].getMZ(), raw[1][0].getMZ());

  // Too narrow a search window, or no reference masses at all: a warning and the data as read.
  ZELVOR_REQUIRE_SHARED_DATA(dda_path, "timstof/synthetic/dda_test.d");
  config.calibration_tolerance = 0.01;
  for (const fs::path& path : {d_path, dda_path})
  {
    SCOPED_TRACE(path.string());
    MSExperiment e;
    const std::string warning = warningsOf([&] { e = load(path, config); });
    EXPECT_NE(warning.find("m/z recalibration of '" + path.string() + "' is not possible: "), std::string::npos) << warning;
    EXPECT_NE(warning.find("The data keep the instrument's calibration."), std::string::npos) << warning;
    const MSExperiment as_read = load(path);
    for (std::size_t i = 0; i < e.size(); ++i) EXPECT_TRUE(samePeaks(e[i], as_read[i])) << i;
  }
}

// The grid rules (denoising, smoothed-grid maxima) and the prefilter on the real run, against
// their numpy re-implementation on the points as read.
TEST(BrukerTimsSignal, GridRulesAndPrefilterMatchTheirReimplementation)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  ZelvorTest::ScratchDir dir;
  auto convert = [&](const std::string& name, std::vector<std::string> settings) {
    std::vector<std::string> args = {ZelvorTest::testBinary("SpectraTool").string(), "convert", d_path.string(), (dir / name).string()};
    args.insert(args.end(), settings.begin(), settings.end());
    const auto r = ZelvorTest::run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return (dir / name).string();
  };
  const std::string raw = convert("raw.mzML", {});
  const std::string summed = convert("summed.mzML", {"bruker:dia_ms2_n_neighbors=1", "bruker:dia_ms2_min_support=2"});
  struct Case
  {
    std::string mode;
    std::string input;
    std::vector<std::string> settings;
    std::vector<std::string> rule;
  };
  const std::vector<Case> cases = {
    {"denoise", raw, {"bruker:dia_ms2_n_neighbors=1", "bruker:dia_ms2_min_support=2"}, {"2"}},
    {"gaussian", summed, {"bruker:dia_ms2_n_neighbors=1", "bruker:dia_ms2_min_support=2", "bruker:dia_ms2_centroid=true"}, {}},
    {"prefilter", raw, {"bruker:isotopic_prefilter=true", "bruker:isotopic_prefilter_tol_ppm=20"}, {"20"}},
  };
  for (const auto& c : cases)
  {
    const std::string out = convert(c.mode + ".mzML", c.settings);
    std::vector<std::string> args = {c.mode, c.input, out, d_path.string()};
    args.insert(args.end(), c.rule.begin(), c.rule.end());
    const auto check = ZelvorTest::runPythonCheck("check_tims_signal.py", args);
    EXPECT_EQ(check.exit_code, 0) << c.mode << ": " << check.out << check.err;
  }
}
