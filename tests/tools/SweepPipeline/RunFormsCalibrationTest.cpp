// One run in its two forms: an mzML with mobility arrays and a diaPASEF .d folder holding the same
// points (the simulator's -out_d). An independent reader finds the same spectra in both, and each
// form, searched with the exact and with an imperfect library, keeps the same calibrants and fits
// the same line (slope and intercept within 1%).
#include "TestSupport.h"

#include <regex>

namespace fs = std::filesystem;

namespace
{
  struct Calibration
  {
    int kept = -1, found = -1;
    double slope = 0.0, intercept = 0.0;
  };

  Calibration calibrationOf(const std::string& log)
  {
    static const std::regex line(R"(RT calibration of run 1: (\d+) of (\d+) calibrant peptides, slope ([-0-9.e+]+), intercept ([-0-9.e+]+))");
    std::smatch m;
    if (!std::regex_search(log, m, line)) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stod(m[3]), std::stod(m[4])};
  }
} // namespace

TEST(SweepPipelineCalibration, MzmlAndTimsFormsCalibrateAlike)
{
  ZelvorTest::ScratchDir dir;
  const auto simulate = [&](const std::string& name, bool imperfect) {
    std::vector<std::string> args = {ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml",
                                     (dir / (name + ".mzML")).string(), "-out_d", (dir / (name + ".d")).string(),
                                     "-out_tsv", (dir / (name + ".tsv")).string(), "-out_truth",
                                     (dir / (name + ".truth.tsv")).string(), "-seed", "31", "-windows", "10",
                                     "-gradient", "600", "-transitions", "1500", "-absent_fraction", "0", "-im",
                                     "-im_peak_width", "0.012"};
    if (imperfect) args.push_back("-imperfect_library");
    const auto sim = ZelvorTest::run(args);
    ASSERT_EQ(sim.exit_code, 0) << sim.err;
  };
  simulate("exact", false);
  simulate("imperfect", true);
  const auto forms = ZelvorTest::runPythonCheck("check_tims_forms.py", {(dir / "exact.mzML").string(), (dir / "exact.d").string()});
  ASSERT_EQ(forms.exit_code, 0) << forms.out << forms.err;

  for (const std::string library : {"exact", "imperfect"})
  {
    SCOPED_TRACE(library);
    Calibration of[2];
    for (int form = 0; form < 2; ++form)
    {
      const fs::path in = dir / (form == 0 ? "exact.mzML" : "exact.d");
      const auto r = ZelvorTest::run({ZelvorTest::toolBinary("SweepPipeline").string(), "-in", in.string(), "-tr",
                                      (dir / (library + ".tsv")).string(), "-out_dir",
                                      (dir / (library + std::to_string(form))).string(), "-no_progress", "-test",
                                      "-PeptideQueryParameters:AssayGenerator:min_transitions", "3"});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      of[form] = calibrationOf(r.out);
      ASSERT_GT(of[form].kept, 10) << r.out;
    }
    EXPECT_EQ(of[0].found, of[1].found);
    EXPECT_NEAR(of[0].kept, of[1].kept, 0.05 * of[0].kept);
    EXPECT_NEAR(of[1].slope, of[0].slope, 0.01 * std::abs(of[0].slope));
    EXPECT_NEAR(of[1].intercept, of[0].intercept, 0.01 * std::abs(of[0].intercept));
  }
}
