// The evidence screen in front of auto-iRT calibrant sampling: calibrants come from precursors
// with evidence in the run; when the screen supports none, the run goes on unfiltered with a warning.
#include "TestSupport.h"

#include <regex>

namespace fs = std::filesystem;

TEST(SweepPipelineCalibration, EvidenceScreenBeforeCalibrantSampling)
{
  ZelvorTest::ScratchDir dir;
  const auto sim = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml",
                                    (dir / "run.mzML").string(), "-out_tsv", (dir / "library.tsv").string(),
                                    "-out_truth", (dir / "truth.tsv").string(), "-seed", "31", "-windows", "10",
                                    "-gradient", "600", "-transitions", "1500"});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  const auto sweep = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = {ZelvorTest::toolBinary("SweepPipeline").string(),
                                     "-in", (dir / "run.mzML").string(), "-tr", (dir / "library.tsv").string(),
                                     "-out_dir", (dir / out).string(), "-no_progress", "-test",
                                     "-TargetedDataExtraction:Calibration:auto_irt:prefilter:enabled", "true"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ZelvorTest::run(args);
  };
  const std::regex calibration(R"(RT calibration of run 1: (\d+) of (\d+) calibrant peptides)");

  const auto screened = sweep("screened", {});
  ASSERT_EQ(screened.exit_code, 0) << screened.out << screened.err;
  EXPECT_EQ(screened.err.find("prefilter could not be applied"), std::string::npos) << screened.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(screened.out, m, calibration)) << screened.out;
  // Absent library peptides are screened out, so (almost) every sampled calibrant fits the line.
  EXPECT_GE(std::stod(m[1]), 0.95 * std::stod(m[2])) << m[0];

  // A screen that can support nothing: the warning, then calibration on the unfiltered library.
  const auto fallback = sweep("fallback", {"-TargetedDataExtraction:Calibration:auto_irt:prefilter:min_intensity", "1e30"});
  ASSERT_EQ(fallback.exit_code, 0) << fallback.out << fallback.err;
  EXPECT_NE(fallback.err.find("Calibration:auto_irt:prefilter could not be applied (no target precursor shows "
                              "evidence in the run); falling back to unfiltered auto-iRT sampling."),
            std::string::npos)
    << fallback.err;
  EXPECT_TRUE(std::regex_search(fallback.out, calibration)) << fallback.out;

  // Supported precursors, but fewer than the screen's minimum: the same fall-back, naming the minimum.
  const auto too_few =
    sweep("too_few", {"-TargetedDataExtraction:Calibration:auto_irt:prefilter:min_supported_precursors", "1000000"});
  ASSERT_EQ(too_few.exit_code, 0) << too_few.out << too_few.err;
  EXPECT_NE(too_few.err.find("fewer than min_supported_precursors 1000000); falling back"), std::string::npos)
    << too_few.err;
}
