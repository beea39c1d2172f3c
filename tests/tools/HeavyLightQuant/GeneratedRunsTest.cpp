// The synthetic SILAC runs used by these tests, checked against their truth table by pymzml and pyteomics.
#include "TestSupport.h"

TEST(SilacRunGenerator, RunsMatchTruthByIndependentReaders)
{
  for (const std::string plex : {"2", "3"})
  {
    ZelvorTest::ScratchDir dir;
    const auto generated = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), plex, "2"});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    const auto check = ZelvorTest::runPythonCheck("check_silac_runs.py", {dir.path().string(), plex});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("ok: "), std::string::npos) << check.out;
  }
}
