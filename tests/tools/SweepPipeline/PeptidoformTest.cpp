// Identifying transitions end to end on simulated positional isomers: library preparation with
// enable_ipf, extraction with per-transition scores, transition-level rescoring and peptidoform
// inference, checked by Python's sqlite3 against the simulator's truth.
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(SweepPipelinePeptidoforms, InferenceFindsThePresentIsomer)
{
  ZelvorTest::ScratchDir dir;
  const auto run = dir / "iso.mzML", library = dir / "iso.tsv", truth = dir / "isotruth.tsv";
  auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                            library.string(), "-out_truth", truth.string(), "-windows", "8", "-gradient", "600",
                            "-transitions", "600", "-isomers", "6"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path out = dir / "out";
  r = ZelvorTest::run({ZelvorTest::toolBinary("SweepPipeline").string(), "-in", run.string(), "-tr", library.string(),
                       "-out_dir", out.string(), "-workflow:keep_intermediate_files", "true",
                       "-PeptideQueryParameters:AssayGenerator:enable_ipf", "true", "-threads", "2", "-no_progress"});
  const fs::path working = out / "SweepPipeline_intermediates" / "workflow.grz";
  ASSERT_TRUE(fs::exists(working)) << r.out << r.err;
  const fs::path grz = dir / "iso.grz";
  fs::copy_file(working, grz);

  const auto library_check = ZelvorTest::runPythonCheck("check_prepared_library.py", {grz.string()});
  EXPECT_EQ(library_check.exit_code, 0) << library_check.out << library_check.err;

  r = ZelvorTest::run({ZelvorTest::toolBinary("ResultRescorer").string(), "-in", grz.string(), "-level", "ms2",
                       "transition", "-threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = ZelvorTest::run({ZelvorTest::toolBinary("ResultInference").string(), "-in", grz.string(), "-peptidoform:run",
                       "true", "-peptidoform:ipf_ms1_scoring", "false", "-peptide:global", "false", "-protein:global",
                       "false", "-gene:global", "false", "-threads", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto check = ZelvorTest::runPythonCheck("check_peptidoform_inference.py", {grz.string(), truth.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}
