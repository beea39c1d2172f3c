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

#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include "ProbeTool.h"

#include <zelvor/analysis/id/IDMapper.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

// Detection and identification mapping on a generated triplex run: every identification on a multiplet of
// two or more channels sits on the channel its labels name. (A single-channel multiplet cannot tell its
// channel from the data; the labels of its identifications decide that later.)
TEST(HeavyLightQuantGeneratedRun, IdentificationsLandOnTheirChannels)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "3", "1"}).exit_code, 0);
  ZelvorTest::ProbeTool tool;
  bool ran = false;
  tool.body = [&](ZelvorTest::ProbeTool& t) {
    ran = true;
    std::vector<Zelvor::ProteinIdentification> runs;
    Zelvor::PeptideIdentificationList ids;
    std::set<std::string> fixed, variable;
    Zelvor::MSExperiment ms1;
    ASSERT_EQ(t.loadIdentifications_((dir / "run1.idXML").string(), (dir / "run1.mzML").string(), "", 1, 1, runs, ids, fixed, variable, ms1), 0);
    Zelvor::ConsensusMap multiplets;
    Zelvor::FeatureMap features;
    Zelvor::MSExperiment blacklist, centroided;
    ASSERT_EQ(t.detectMultiplets_((dir / "run1.mzML").string(), ms1, multiplets, features, blacklist, centroided), 0);
    Zelvor::IDMapper mapper;
    Zelvor::Param p = mapper.getDefaults();
    p.setValue("mz_reference", "peptide");
    mapper.setParameters(p);
    Zelvor::MS1LabeledFAIMS::annotate(
      [&mapper](Zelvor::FeatureMap& group, const Zelvor::PeptideIdentificationList& group_ids, const std::vector<Zelvor::ProteinIdentification>& r) {
        mapper.annotate(group, group_ids, r);
      },
      multiplets, features, ids, runs);
    std::size_t placed = 0;
    for (const auto& multiplet : multiplets)
    {
      if (multiplet.size() < 2) continue;
      for (const auto& id : multiplet.getPeptideIdentifications())
      {
        Zelvor::PeptideHit hit = id.getHits()[0];
        t.channels_.stripLabels(hit);
        EXPECT_EQ(static_cast<int>(hit.getMetaValue("MS1Label:channel")), static_cast<int>(id.getMetaValue("map_index")) + 1)
          << hit.getMetaValue("MS1Label:labeled_sequence").toString();
        ++placed;
      }
    }
    // The identified complete triplets (three channels each): TAYIAK, QISFVK, LGLIEVQAPILSR.
    EXPECT_GE(placed, 9u);
  };
  EXPECT_EQ(tool.run({"-labels", "[][Lys4,Arg6][Lys8,Arg10]", "-algorithm:charge", "2:4"}), 0);
  EXPECT_TRUE(ran);
}

// Two generated duplex runs end to end: the channels that the re-quantification measured reach the ratio step
// (the linked features carry their runs), so the ratios that rest on them are counted.
TEST(HeavyLightQuantGeneratedRun, RequantifiedChannelsAreCountedInTheRatios)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"}).exit_code, 0);
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(),
                                       (dir / "run2.mzML").string(), "-ids", (dir / "run1.idXML").string(), (dir / "run2.idXML").string(),
                                       "-labels", "[][Lys8,Arg10]", "-out_cxml", (dir / "out.consensusXML").string(), "-no_progress"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto requantified = result.out.find("Re-quantified ");
  ASSERT_NE(requantified, std::string::npos) << result.out;
  ASSERT_EQ(result.out.find("Re-quantified 0 channel(s)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Channel ratios from re-quantified channels: "), std::string::npos) << result.out;
}
