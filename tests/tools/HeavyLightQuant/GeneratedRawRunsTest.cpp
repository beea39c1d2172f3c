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

// What -write_ini shows is what a run uses: on the parameter file it wrote, the program writes the
// same experiment and report as with its built-in defaults.
TEST(HeavyLightQuantExperiment, WrittenIniRunsAsTheDefaults)
{
  ZelvorTest::ScratchDir dir;
  const auto generated = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const std::string tool = ZelvorTest::toolBinary("HeavyLightQuant").string();
  const fs::path ini = dir / "written.ini";
  ASSERT_EQ(ZelvorTest::run({tool, "-write_ini", ini.string()}).exit_code, 0);
  std::string written[2][2];
  for (int with_ini = 0; with_ini < 2; ++with_ini)
  {
    const fs::path out = dir / (with_ini ? "ini" : "plain");
    fs::create_directories(out);
    std::vector<std::string> args = {tool, "-in", (dir / "run1.mzML").string(), (dir / "run2.mzML").string(), "-ids",
                                     (dir / "run1.idXML").string(), (dir / "run2.idXML").string(), "-fasta",
                                     (dir / "proteins.fasta").string(), "-out_cxml", (out / "out.consensusXML").string(),
                                     "-out", (out / "out.mzTab").string(), "-no_progress", "-test"};
    if (with_ini) args.insert(args.end(), {"-ini", ini.string()});
    const auto r = ZelvorTest::run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    written[with_ini][0] = ZelvorTest::readFile(out / "out.consensusXML");
    written[with_ini][1] = ZelvorTest::readFile(out / "out.mzTab");
  }
  EXPECT_EQ(written[0][0], written[1][0]) << "consensusXML";
  EXPECT_EQ(written[0][1], written[1][1]) << "mzTab";
}
