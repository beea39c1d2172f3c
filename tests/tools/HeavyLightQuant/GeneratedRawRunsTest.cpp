// The program on two generated raw runs: all outputs checked by their independent readers (pyteomics for
// mzTab, pyarrow against the QPX schemas), and a full disk while writing them.
#include "TestSupport.h"

#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <gtest/gtest.h>

using namespace Zelvor;
namespace fs = std::filesystem;

// The whole program on two generated raw runs (mzML and idXML): detection, per-run processing,
// alignment and linking, inference and the three outputs, checked by their independent readers.
TEST(HeavyLightQuantExperiment, TwoGeneratedRawRunsGiveAllOutputs)
{
  ZelvorTest::ScratchDir dir;
  const auto generated = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const fs::path qpx = dir / "qpx";
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(),
                                       (dir / "run2.mzML").string(), "-ids", (dir / "run1.idXML").string(),
                                       (dir / "run2.idXML").string(), "-fasta", (dir / "proteins.fasta").string(),
                                       "-out_cxml", (dir / "out.consensusXML").string(), "-out", (dir / "out.mzTab").string(),
                                       "-out_qpx", qpx.string(), "-no_progress", "-test"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Linked 2 run(s) into "), std::string::npos) << result.out;

  ConsensusMap map;
  ConsensusXMLFile().load((dir / "out.consensusXML").string(), map);
  EXPECT_EQ(map.getColumnHeaders().size(), 4u); // two runs, two channels each
  EXPECT_FALSE(map.empty());
  const fs::path avsc = ZelvorTest::sharedData("qpx");
  if (avsc.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "shared data not available: qpx";
  const auto tables = ZelvorTest::runPythonCheck("check_qpx_tables.py", {qpx.string(), avsc.string()});
  EXPECT_EQ(tables.exit_code, 0) << tables.out << tables.err;
  const auto mztab = ZelvorTest::runPythonCheck("check_mztab.py", {(dir / "out.mzTab").string(), "Quantification", "2", "6", "20"});
  EXPECT_EQ(mztab.exit_code, 0) << mztab.out << mztab.err;
}

// A full disk while writing the QPX tables ends with exit 5 and leaves no folder.
TEST(HeavyLightQuantExperiment, FullDiskLeavesNoQpxFolder)
{
  ZelvorTest::ScratchDir dir;
  const auto generated = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const fs::path qpx = dir / "qpx";
  const auto result = ZelvorTest::runWithFileSizeLimit(
    3000, {ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(),
           (dir / "run2.mzML").string(), "-ids", (dir / "run1.idXML").string(), (dir / "run2.idXML").string(), "-fasta",
           (dir / "proteins.fasta").string(), "-out_qpx", qpx.string(), "-no_progress", "-test"});
  EXPECT_EQ(result.exit_code, 5) << result.err;
  EXPECT_FALSE(fs::exists(qpx)) << testing::PrintToString(ZelvorTest::treeEntries(qpx));
}
