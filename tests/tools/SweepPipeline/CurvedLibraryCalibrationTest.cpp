// A run searched with a library from elsewhere (the simulator's -imperfect_library: RTs on a
// curved scale with noise and outliers, intensity noise, dropped and wrong fragments): every RT
// model keeps nearly the identifications of the exact library, and the linear model's window,
// which cannot follow the curve, is centred on the calibrants' curve and as narrow as their
// scatter around it asks, as the curved models' windows are.
#include "AcceptedTargets.h"
#include "TestSupport.h"

#include <regex>

namespace fs = std::filesystem;


TEST(SweepPipelineCalibration, ImperfectLibraryUnderEveryRtModel)
{
  ZelvorTest::ScratchDir dir;
  const auto simulate = [&](const std::string& name, bool imperfect) {
    std::vector<std::string> args = {ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml",
                                     (dir / (name + ".mzML")).string(), "-out_tsv", (dir / (name + ".tsv")).string(),
                                     "-out_truth", (dir / (name + ".truth.tsv")).string(), "-seed", "31", "-windows",
                                     "10", "-gradient", "600", "-transitions", "1500", "-absent_fraction", "0"};
    if (imperfect) args.push_back("-imperfect_library");
    const auto sim = ZelvorTest::run(args);
    ASSERT_EQ(sim.exit_code, 0) << sim.err;
  };
  simulate("exact", false);
  simulate("imperfect", true);
  // The library's errors leave the run alone.
  ASSERT_EQ(ZelvorTest::readFile(dir / "exact.mzML"), ZelvorTest::readFile(dir / "imperfect.mzML"));

  const std::regex calibration(R"(RT extraction window ([0-9.e+]+) s \(along the run ([0-9.e+]+)-[0-9.e+]+ s\), (\w+) model)");
  double narrowest = 0.0;
  std::string log;
  const auto sweep = [&](const std::string& library, const std::string& model, double& window) {
    const fs::path out = dir / (library + "_" + model);
    const auto r = ZelvorTest::run({ZelvorTest::toolBinary("SweepPipeline").string(), "-in",
                                    (dir / "exact.mzML").string(), "-tr", (dir / (library + ".tsv")).string(),
                                    "-out_dir", out.string(), "-no_progress", "-test",
                                    "-PeptideQueryParameters:AssayGenerator:min_transitions", "3",
                                    "-TargetedDataExtraction:Calibration:RTNormalization:alignmentMethod", model});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    log = r.out;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, calibration)) << r.out;
    if (m.empty()) return std::size_t{0};
    EXPECT_EQ(m[3].str(), model);
    window = std::stod(m[1]);
    narrowest = std::stod(m[2]);
    return ZelvorTest::acceptedTargets(out / "exact.results.tsv");
  };
  double exact_window = 0.0, linear_window = 0.0, window = 0.0;
  const std::size_t exact = sweep("exact", "linear", exact_window);
  ASSERT_GT(exact, 200u);
  EXPECT_GT(sweep("imperfect", "linear", linear_window), 0.9 * exact);
  EXPECT_NE(log.find("window centred on the calibrants' curve"), std::string::npos) << log;
  EXPECT_LE(narrowest, linear_window);
  for (const std::string model : {"interpolated", "lowess", "b_spline"})
  {
    SCOPED_TRACE(model);
    EXPECT_GT(sweep("imperfect", model, window), 0.9 * exact);
    // The library's noise widens every window alike; the line's is no wider for missing the curve.
    EXPECT_LT(linear_window, 1.5 * window);
    EXPECT_GT(window, exact_window);
  }
}
