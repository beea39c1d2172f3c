// Chromatogram-only input: whole-run chromatograms written by one extraction are read back as
// the run, matched to the library by m/z (MRMMapping), calibrated and scored; the features lie
// at the simulated apexes (Python's sqlite3). Mapping errors are reported when asked for.
#include "TestSupport.h"

#include <fstream>
#include <regex>

namespace fs = std::filesystem;

TEST(SweepPipelineChromatogramInput, ChromatogramsAsTheRun)
{
  ZelvorTest::ScratchDir dir;
  const std::string tool = ZelvorTest::toolBinary("SweepPipeline").string();
  const auto run = dir / "run.mzML", library = dir / "lib.tsv", truth = dir / "truth.tsv";
  const auto chrom = dir / "chrom.mzML";
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                            library.string(), "-out_truth", truth.string(), "-windows", "8", "-gradient", "600",
                            "-transitions", "600"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The first run extracts whole-run chromatograms (rt_extraction_window -1) into chrom.mzML. Only
  // the file's existence is checked, not this run's exit code.
  r = ZelvorTest::run({tool, "-in", run.string(), "-tr", library.string(), "-out_dir", (dir / "first").string(),
                       "-TargetedDataExtraction:out_chrom", chrom.string(),
                       "-TargetedDataExtraction:rt_extraction_window", "-1", "-threads", "2", "-no_progress"});
  ASSERT_TRUE(fs::exists(chrom)) << r.out << r.err;

  const fs::path out = dir / "out";
  // keep_intermediate_files keeps workflow.grz, which the Python check reads together with the
  // chromatograms and the truth table.
  r = ZelvorTest::run({tool, "-in", chrom.string(), "-tr", library.string(), "-out_dir", out.string(),
                       "-workflow:keep_intermediate_files", "true", "-threads", "2", "-no_progress"});
  const std::regex line(R"(RT calibration of run 1: (\d+) of (\d+) calibrant peptides, slope ([-0-9.e]+), intercept ([-0-9.e]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out << r.err;
  // More than 80% of the calibrants must be used; the fit must give a slope of 3 ± 0.05 and an
  // intercept of 180 ± 3.
  EXPECT_GT(std::stod(m[1]), 0.8 * std::stod(m[2])) << m[0];
  EXPECT_NEAR(std::stod(m[3]), 3.0, 0.05);
  EXPECT_NEAR(std::stod(m[4]), 180.0, 3.0);
  const auto check = ZelvorTest::runPythonCheck(
    "check_extraction.py",
    {(out / "SweepPipeline_intermediates" / "workflow.grz").string(), chrom.string(), truth.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // A library that lacks most of the chromatograms' transitions, with error_on_unmapped.
  std::ifstream in(library);
  std::ofstream small(dir / "small.tsv");
  std::string text;
  // Keeps the first 200 lines of the library (the header line among them), so most chromatogram
  // transitions find no library entry.
  for (int i = 0; i < 200 && std::getline(in, text); ++i) small << text << "\n";
  small.close();
  // With error_on_unmapped and 0.05 tolerances on both m/z values, any unmatched chromatogram
  // makes the run fail and name the problem.
  r = ZelvorTest::run({tool, "-in", chrom.string(), "-tr", (dir / "small.tsv").string(), "-out_dir",
                       (dir / "strict").string(), "-TargetedDataExtraction:MRMMapping:error_on_unmapped", "true",
                       "-TargetedDataExtraction:MRMMapping:precursor_tolerance", "0.05",
                       "-TargetedDataExtraction:MRMMapping:product_tolerance", "0.05", "-no_progress"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE((r.out + r.err).find("matches no transition"), std::string::npos) << r.out << r.err;
}
