// Other runs' identifications as guides of a run's measurement: only peptides the run does not identify, their
// retention times moved by the runs' offset, attached to the unidentified multiplets they fit and removed again.
#include "LabeledSetup.h"
#include "TestSupport.h"

#include <zelvor/analysis/quantitation/labeled/TransferGuides.h>

#include <zelvor/chemistry/AASequence.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  PeptideIdentification identification(const std::string& sequence, double rt)
  {
    PeptideIdentification id;
    const AASequence peptide = AASequence::fromString(sequence);
    id.setRT(rt);
    id.setMZ(peptide.getMZ(2));
    id.insertHit(PeptideHit(10.0, 1, 2, peptide));
    return id;
  }

  void store(const std::string& path, const PeptideIdentificationList& ids)
  {
    ProteinIdentification run;
    run.setIdentifier("search");
    PeptideIdentificationList named = ids;
    for (auto& id : named) id.setIdentifier("search");
    IdXMLFile().store(path, {run}, named);
  }

  // A multiplet of both channels of `sequence` (charge 2) eluting from `start` to `end`.
  ConsensusFeature multipletOf(const std::string& sequence, double start, double end, std::uint64_t first_id, FeatureMap& features)
  {
    ConsensusFeature multiplet;
    const std::vector<AASequence> channels = {AASequence::fromString(sequence), AASequence::fromString(sequence + "(Label:13C(6)15N(2))")};
    for (std::size_t ch = 0; ch < channels.size(); ++ch)
    {
      const double mz = channels[ch].getMZ(2);
      multiplet.insert(FeatureHandle(ch, first_id + ch, 0.5 * (start + end), mz, 1.0, 2));
      Feature feature;
      feature.setUniqueId(first_id + ch);
      ConvexHull2D hull;
      hull.setHullPoints({{start, mz}, {end, mz}});
      feature.getConvexHulls().push_back(hull);
      features.push_back(feature);
    }
    multiplet.setCharge(2);
    multiplet.setRT(0.5 * (start + end));
    return multiplet;
  }
} // namespace

TEST(TransferGuides, OtherRunsPeptidesGuideTheUnidentifiedMultiplets)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::LabeledSetup setup("[][Lys8,Arg10]");
  const std::string a = (dir / "a.idXML").string(), b = (dir / "b.idXML").string();
  store(a, {identification("TAYIAK", 100.0), identification("QISFVK", 200.0)});
  const PeptideIdentificationList b_ids = {identification("TAYIAK", 110.0)};
  store(b, b_ids);
  TransferGuides guides;
  guides.collect({a, b}, setup.channels);

  // Run b: QISFVK, 10 s later than in run a (the offset of TAYIAK); run a identifies everything b does.
  const PeptideIdentificationList for_b = guides.forRun(b, b_ids, setup.channels);
  ASSERT_EQ(for_b.size(), 1u);
  EXPECT_EQ(for_b.front().getHits().front().getSequence().toUnmodifiedString(), "QISFVK");
  EXPECT_DOUBLE_EQ(for_b.front().getRT(), 210.0);
  EXPECT_TRUE(guides.forRun(a, {identification("TAYIAK", 100.0), identification("QISFVK", 200.0)}, setup.channels).empty());

  // The multiplet of QISFVK around 210 s takes the guide; one elsewhere in time and one of another peptide do not.
  FeatureMap features;
  ConsensusMap multiplets;
  multiplets.push_back(multipletOf("QISFVK", 200.0, 220.0, 1, features));
  multiplets.push_back(multipletOf("QISFVK", 300.0, 320.0, 3, features));
  multiplets.push_back(multipletOf("NAPR", 200.0, 220.0, 5, features));
  EXPECT_EQ(TransferGuides::attach(multiplets, features, for_b, setup.channels, setup.settings), 1u);
  EXPECT_EQ(multiplets[0].getPeptideIdentifications().size(), 1u);
  EXPECT_TRUE(multiplets[1].getPeptideIdentifications().empty());
  EXPECT_TRUE(multiplets[2].getPeptideIdentifications().empty());
  TransferGuides::detach(multiplets);
  EXPECT_TRUE(multiplets[0].getPeptideIdentifications().empty());
}
