// Decoys as a model of absent peptides at the 1% threshold: a run of real yeast peptides whose library
// also holds as many peptides of other organisms' real proteins (never in the run), library RTs
// predicted from the sequence. Over the best peak group of each precursor, the share of decoys that
// reach the 1% q-value threshold must not be significantly below the share of those absent entries
// (one-sided Fisher exact test at 0.01, tests/python/check_decoy_tail.py): otherwise the q-value
// understates the error. Default decoy settings; the library with all its errors and without.
#include "SimulatedRunPair.h"

#include <gtest/gtest.h>

#include <iostream>

namespace fs = std::filesystem;

TEST(SweepPipelineDecoyTail, DecoysReachTheThresholdAsOftenAsAbsentPeptides)
{
  ZELVOR_REQUIRE_SHARED_DATA(yeast, "dda_yeast/smalldb.fasta");
  ZelvorTest::ScratchDir dir;
  const fs::path sample = dir / "sample.fasta", entrapment = dir / "entrapment.fasta";
  const auto proteomes = ZelvorTest::runPythonCheck(
    "entrapment_proteomes.py", {yeast.parent_path().parent_path().string(), sample.string(), entrapment.string()});
  ASSERT_EQ(proteomes.exit_code, 0) << proteomes.err;

  struct Case
  {
    const char* name;
    std::vector<std::string> simulator, pipeline;
  };
  const std::vector<Case> cases = {
    {"imperfect library", {"-imperfect_library"}, {"-PeptideQueryParameters:AssayGenerator:min_transitions", "3"}},
    {"exact library", {}, {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const fs::path run = dir / "run.mzML", library = dir / "library.tsv", out = dir / "out";
    std::vector<std::string> sim = {ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(),
                                    "-out_tsv", library.string(), "-out_truth", (dir / "truth.tsv").string(),
                                    "-seed", "7", "-windows", "16", "-gradient", "900", "-transitions", "6000",
                                    "-absent_fraction", "0", "-min_fragment_mz", "350", "-min_fragments", "6",
                                    "-realistic", "-sequence_rt", "-missed_cleavages", "1", "-fasta", sample.string(),
                                    "-entrapment_fasta", entrapment.string(), "-entrapment_absent", "1000",
                                    "-interferences", "3000", "-noise_peaks", "300"};
    sim.insert(sim.end(), c.simulator.begin(), c.simulator.end());
    const auto simulated = ZelvorTest::run(sim);
    ASSERT_EQ(simulated.exit_code, 0) << simulated.err;
    fs::remove_all(out);
    std::vector<std::string> args = {"-in", run.string(), "-tr", library.string(), "-out_dir", out.string(),
                                     "-threads", "2", "-workflow:keep_intermediate_files", "true",
                                     "-workflow:intermediate_dir", (out / "work").string()};
    args.insert(args.end(), c.pipeline.begin(), c.pipeline.end());
    const auto r = SweepPipelineTest::runSweepPipeline(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto check = ZelvorTest::runPythonCheck("check_decoy_tail.py", {(out / "work" / "workflow.grz").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    std::cout << c.name << ": " << check.out;
  }
}
