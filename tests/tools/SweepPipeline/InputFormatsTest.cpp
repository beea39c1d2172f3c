// Other forms of the same simulated run, made by msconvert: mzXML, and split file input (MS1 and
// one file per isolation window). The features must lie at the simulated apexes (sqlite3).
#include "TestSupport.h"

#include <regex>

namespace fs = std::filesystem;

// Both converted forms are made from one simulated run, so they must give the same calibration
// slope and put features at the same apexes the mzML form would.
TEST(SweepPipelineInputForms, MzXMLAndSplitFiles)
{
  const std::string msconvert = "/usr/bin/msconvert";
  if (!fs::exists(msconvert)) ZELVOR_SKIP_MISSING_CHECKER() << "msconvert not installed";
  ZelvorTest::ScratchDir dir;
  const std::string tool = ZelvorTest::toolBinary("SweepPipeline").string();
  const auto run = dir / "run.mzML", library = dir / "lib.tsv", truth = dir / "truth.tsv";
  // Four windows over 400–1000 m/z make each isolation window 150 Th wide, which the split filters
  // below depend on.
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                            library.string(), "-out_truth", truth.string(), "-windows", "4", "-mz_min", "400",
                            "-mz_max", "1000", "-gradient", "600", "-transitions", "600"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path forms = dir / "forms";
  // Each filter becomes its own --filter pair. A failed conversion is only an EXPECT, so the path
  // is still returned and the later pipeline run is the step that fails.
  auto convert = [&](std::vector<std::string> filters, const std::string& name, bool mzxml) {
    std::vector<std::string> args = {msconvert, run.string(), "-o", forms.string(), "--outfile", name};
    if (mzxml) args.push_back("--mzXML");
    for (const auto& f : filters)
    {
      args.push_back("--filter");
      args.push_back(f);
    }
    const auto c = ZelvorTest::runConverter(args);
    EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
    return (forms / name).string();
  };

  const std::string mzxml = convert({}, "run.mzXML", true);
  std::vector<std::string> split = {convert({"msLevel 1"}, "ms1.mzML", false)};
  for (int w = 0; w < 4; ++w) // windows of 150 Th from 400
  {
    // The centre is the window's midpoint: w=0 gives 475 (400–550) and w=3 gives 925 (850–1000).
    // The 0.01 tolerance selects only that window's spectra.
    const std::string centre = std::to_string(475 + 150 * w);
    split.push_back(convert({"mzPrecursors [" + centre + "] target=isolated tolerance=0.01"},
                            "w" + std::to_string(w) + ".mzML", false));
  }

  struct Case
  {
    std::string name;
    std::vector<std::string> inputs, options;
  };
  // The split case passes the MS1 file first and then the four window files, with the flag that
  // makes the tool treat them as one run.
  const std::vector<Case> cases = {{"mzXML", {mzxml}, {}},
                                   {"split", split, {"-TargetedDataExtraction:split_file_input"}}};
  const std::regex line(R"(slope ([-0-9.e]+), intercept ([-0-9.e]+))");
  for (const auto& c : cases)
  {
    const fs::path out = dir / c.name;
    std::vector<std::string> args = {tool, "-in"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const std::vector<std::string> common = {"-tr", library.string(), "-out_dir", out.string(),
                                             "-workflow:keep_intermediate_files", "true", "-threads", "2", "-no_progress"};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The exit code is not checked; a failed run has no slope line, so the regex assertion below
    // stops the case.
    r = ZelvorTest::run(args);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << c.name << "\n" << r.out << r.err;
    EXPECT_NEAR(std::stod(m[1]), 3.0, 0.05) << c.name;
    // inputs.front() is the mzXML file in one case and the MS1-only file in the other.
    const auto check = ZelvorTest::runPythonCheck(
      "check_extraction.py", {(out / "SweepPipeline_intermediates" / "workflow.grz").string(), c.inputs.front(),
                              truth.string()});
    EXPECT_EQ(check.exit_code, 0) << c.name << "\n" << check.out << check.err;
  }
}
