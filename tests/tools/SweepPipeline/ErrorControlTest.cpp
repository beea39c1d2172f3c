// Error control on a run whose library holds both kinds of false targets: precursors absent from
// the run (their best peak groups are lone noise peaks) and shuffled twins of present peptides
// (same precursor m/z, co-eluting, sharing fragments). At 1% estimated FDR the empirical FDR,
// checked against the simulator's truth, stays at 1%. Twins of the same composition are the
// library kind for which decoys keep their target's precursor mass (switchKR false): decoys of
// their own mass lack the MS1 signal the twins share with the present peptides.
#include "SimulatedRunPair.h"

#include <gtest/gtest.h>

#include <iostream>

namespace fs = std::filesystem;

TEST(SweepPipelineErrorControl, AbsentPrecursorsAndTwinsStayWithinTheEstimate)
{
  ZelvorTest::ScratchDir dir;
  const fs::path run = dir / "run.mzML", library = dir / "library.tsv", truth = dir / "truth.tsv";
  const auto sim = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(),
                                    "-out_tsv", library.string(), "-out_truth", truth.string(), "-seed", "5",
                                    "-windows", "16", "-gradient", "1200", "-transitions", "6000",
                                    "-absent_fraction", "0.2", "-entrapment_shuffled", "0.5"});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  const auto r = SweepPipelineTest::runSweepPipeline(
    {"-in", run.string(), "-tr", library.string(), "-out_dir", (dir / "out").string(), "-threads", "2",
     "-PeptideQueryParameters:DecoyGenerator:switchKR", "false"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto check = ZelvorTest::runPythonCheck(
    "check_sweep_results.py", {(dir / "out" / "run.results.tsv").string(), "run.mzML=" + truth.string(),
                               "--min-recovery", "0.6", "--max-fdp", "0.01"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  std::cout << check.out;
}
