// Ion-mobility settings on a simulated diaPASEF-like run: a user window is kept as given,
// no_IM_windowing switches PASEF off again, and a library without ion mobilities stops a PASEF
// run naming the transition (while the same library passes on the run without ion mobility).
// Peptides whose mobility peak crosses the edge of a window's mobility box are still searched.
#include "AcceptedTargets.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(SweepPipelineIonMobility, WindowsAndLibraryChecks)
{
  ZelvorTest::ScratchDir dir;
  const std::string tool = ZelvorTest::toolBinary("SweepPipeline").string();
  const std::string sim = ZelvorTest::testBinary("DiaRunSimulator").string();
  const auto im_run = dir / "im.mzML", im_library = dir / "im.tsv";
  const auto plain_run = dir / "plain.mzML", plain_library = dir / "plain.tsv";
  for (const auto& [run, library, im] : {std::make_tuple(im_run, im_library, true),
                                         std::make_tuple(plain_run, plain_library, false)})
  {
    std::vector<std::string> args = {sim, "-out_mzml", run.string(), "-out_tsv", library.string(), "-out_truth",
                                     (dir / (run.stem().string() + ".truth.tsv")).string(), "-windows", "8",
                                     "-gradient", "600", "-transitions", "300"};
    if (im) args.push_back("-im");
    const auto r = ZelvorTest::run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  struct Case
  {
    std::string name;
    fs::path run, library;
    std::vector<std::string> options;
    std::vector<std::string> present, absent;
    bool extracts;
  };
  const std::string auto_ms2 = "Auto-applying MS2 ion mobility extraction window of 0.06 1/K0";
  const std::string debugging =
    "Debugging: no_IM_windowing active -- forcing pasef = false (disabling ion mobility window matching).";
  const std::string no_im = "transitions have no precursor ion mobility (the first: transition ";
  const std::vector<Case> cases = {
    {"user window", im_run, im_library, {"-TargetedDataExtraction:ion_mobility_window", "0.03"},
     {"Auto-detected ion mobility (PASEF)"}, {auto_ms2, "[Estimated] MS2 ion mobility"}, true},
    {"no_IM_windowing", im_run, im_library, {"-TargetedDataExtraction:disable_features", "no_IM_windowing"},
     {"Auto-detected ion mobility (PASEF)", debugging}, {auto_ms2}, true},
    {"library without ion mobility", im_run, plain_library, {}, {no_im}, {}, false},
    {"same library, no ion mobility", plain_run, plain_library, {}, {}, {no_im, "Auto-detected ion mobility"}, true},
  };
  int index = 0;
  for (const auto& c : cases)
  {
    std::vector<std::string> args = {tool, "-in", c.run.string(), "-tr", c.library.string(), "-out_dir",
                                     (dir / ("out" + std::to_string(index++))).string(), "-no_progress"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = ZelvorTest::run(args);
    const std::string text = r.out + r.err;
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a << "\n" << text;
    EXPECT_EQ(text.find("feature rows.") != std::string::npos, c.extracts) << c.name << "\n" << text;
  }
}

// Slanted diaPASEF boxes that hug the precursors' m/z-mobility trend: about half the library
// mobilities (each off the run's by a library error) lie just outside their window's box while
// part of the peptide's mobility peak lies inside. Such a peptide is extracted from the box its
// mobility window meets, so searching the run with its mobility finds about as many precursors
// as searching it without the mobility windows (before: about 60% of them).
TEST(SweepPipelineIonMobility, PeptidesAcrossTheEdgeOfAMobilityBox)
{
  ZelvorTest::ScratchDir dir;
  const auto run = dir / "boxes.mzML", library = dir / "boxes.tsv";
  const auto sim = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                                    library.string(), "-out_truth", (dir / "truth.tsv").string(), "-seed", "31", "-windows",
                                    "8", "-gradient", "600", "-transitions", "1200", "-absent_fraction", "0", "-im",
                                    "-im_peak_width", "0.012", "-im_library_error", "0.01", "-slanted", "2",
                                    "-slanted_margin", "0"});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  const auto accepted = [&](const std::string& name, std::vector<std::string> options) {
    const fs::path out = dir / name;
    std::vector<std::string> args = {ZelvorTest::toolBinary("SweepPipeline").string(), "-in", run.string(), "-tr",
                                     library.string(), "-out_dir", out.string(), "-no_progress"};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = ZelvorTest::run(args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return ZelvorTest::acceptedTargets(out / "boxes.results.tsv");
  };
  const std::size_t without_windows = accepted("plain", {"-TargetedDataExtraction:disable_features", "no_IM_windowing"});
  ASSERT_GT(without_windows, 100u);
  EXPECT_GE(accepted("boxes", {}), 0.9 * without_windows);
}
