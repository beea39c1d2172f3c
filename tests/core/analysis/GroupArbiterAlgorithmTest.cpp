// Expected channel m/z of identified peptides and the check of a multiplet's identifications.
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  GroupArbiterAlgorithm resolver(const std::string& labels)
  {
    GroupArbiterAlgorithm algorithm;
    Param p = algorithm.getDefaults();
    p.setValue("algorithm:labels", labels);
    algorithm.setParameters(p);
    return algorithm;
  }
} // namespace

TEST(GroupArbiterAlgorithm, ExpectedChannelMZs)
{
  const auto triplex = resolver("[][Lys4,Arg6][Lys8,Arg10]");
  const double light = AASequence::fromString("PEPKTIDER").getMZ(2);
  int own = -2;
  auto mzs = triplex.expectedChannelMZs(AASequence::fromString("PEPK(Label:13C(6)15N(2))TIDER(Label:13C(6)15N(4))"), 2, own);
  ASSERT_EQ(mzs.size(), 3u);
  EXPECT_EQ(own, 2);
  EXPECT_NEAR(mzs[0], light, 1e-9);
  EXPECT_NEAR(mzs[1], light + (4.0251069836 + 6.0201290268) / 2, 1e-6);
  EXPECT_NEAR(mzs[2], light + (8.0141988132 + 10.0082686) / 2, 1e-6);
  triplex.expectedChannelMZs(AASequence::fromString("PEPKTIDER"), 2, own);
  EXPECT_EQ(own, 0);
  // Only one of two sites labelled: no channel has exactly these labels.
  triplex.expectedChannelMZs(AASequence::fromString("PEPK(Label:13C(6)15N(2))TIDER"), 2, own);
  EXPECT_EQ(own, -1);

  // Dimethyl: N-terminus and lysine.
  const auto dimethyl = resolver("[Dimethyl0][Dimethyl4]");
  mzs = dimethyl.expectedChannelMZs(AASequence::fromString("(Dimethyl:2H(4))PEPTIDEK(Dimethyl:2H(4))"), 2, own);
  EXPECT_EQ(own, 1);
  EXPECT_NEAR(mzs[1] - mzs[0], 2 * (32.056407 - 28.0313) / 2, 1e-6);
  EXPECT_THROW(dimethyl.expectedChannelMZs(AASequence::fromString("PEPTIDEK"), 0, own), Exception::IllegalArgument);
}

TEST(GroupArbiterAlgorithm, CheckIdentifications)
{
  const auto duplex = resolver("[][Lys8,Arg10]");
  ConsensusFeature multiplet;
  const double light = AASequence::fromString("PEPTIDEK").getMZ(2);
  multiplet.insert(FeatureHandle(0, 1, 100, light, 1e6, 2));
  multiplet.insert(FeatureHandle(1, 2, 100, light + 8.0141988132 / 2, 1e6, 2));
  for (const char* sequence : {"PEPTIDEK", "PEPTIDEK(Label:13C(6)15N(2))", "PEPTIDER", "PEPTIDEK(Oxidation)"})
  {
    PeptideIdentification id;
    id.insertHit(PeptideHit(0.01, 1, 2, AASequence::fromString(sequence)));
    multiplet.getPeptideIdentifications().push_back(id);
  }
  EXPECT_EQ(duplex.checkIdentifications(multiplet), (std::vector<bool>{true, true, false, false}));
}

namespace
{
  PeptideIdentification identification(const std::string& sequence, int charge)
  {
    PeptideIdentification id;
    id.insertHit(PeptideHit(0.01, 1, charge, AASequence::fromString(sequence)));
    return id;
  }
} // namespace

// Accepted multiplets keep (or, by their identification, get) their real channel and are completed at the
// expected m/z of the missing ones; unidentified or misfitting ones are rejected.
TEST(GroupArbiterAlgorithm, Resolve)
{
  const auto triplex = resolver("[][Lys4,Arg6][Lys8,Arg10]");
  int own = -1;
  const auto mzs = triplex.expectedChannelMZs(AASequence::fromString("PEPTIDEK"), 2, own);
  ConsensusMap multiplets;
  // Heavy-only multiplet whose handle the detection numbered 0: it becomes channel 2, never "medium".
  ConsensusFeature heavy;
  heavy.setRT(100);
  heavy.setMZ(mzs[2]);
  heavy.insert(FeatureHandle(0, 11, 100, mzs[2], 5e5, 2));
  heavy.getPeptideIdentifications().push_back(identification("PEPTIDEK(Label:13C(6)15N(2))", 2));
  multiplets.push_back(heavy);
  // Unidentified.
  ConsensusFeature unidentified;
  unidentified.insert(FeatureHandle(0, 12, 200, 500.0, 1e6, 2));
  multiplets.push_back(unidentified);
  // Light + medium handles that do not lie on the identification's channels.
  ConsensusFeature wrong;
  wrong.insert(FeatureHandle(0, 13, 300, mzs[0] + 1.0, 1e6, 2));
  wrong.getPeptideIdentifications().push_back(identification("PEPTIDEK", 2));
  multiplets.push_back(wrong);
  multiplets.getUnassignedPeptideIdentifications().push_back(identification("SAMPLER", 2));
  multiplets.getProteinIdentifications().resize(1);

  ConsensusMap resolved, rejected;
  EXPECT_EQ(triplex.resolve(multiplets, resolved, rejected, MSExperiment()), 2u);
  ASSERT_EQ(resolved.size(), 1u);
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(resolved.getUnassignedPeptideIdentifications().size(), 1u);
  EXPECT_EQ(resolved.getProteinIdentifications().size(), 1u);
  const auto& handles = resolved[0].getFeatures();
  ASSERT_EQ(handles.size(), 3u);
  std::vector<std::uint64_t> ids;
  for (const auto& handle : handles)
  {
    EXPECT_NEAR(handle.getMZ(), mzs[handle.getMapIndex()], 1e-9);
    EXPECT_EQ(handle.getCharge(), 2);
    EXPECT_EQ(handle.getIntensity(), handle.getMapIndex() == 2 ? 5e5 : 0.0);
    ids.push_back(handle.getUniqueId());
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 0, 11}));
  EXPECT_NEAR(resolved[0].getMZ(), mzs[0], 1e-9);
  const auto& id = resolved[0].getPeptideIdentifications().at(0);
  EXPECT_EQ(static_cast<int>(id.getMetaValue("map_index")), 2);
  EXPECT_EQ(static_cast<int>(id.getHits()[0].getMetaValue("map_index")), 2);
  EXPECT_TRUE(rejected[0].getPeptideIdentifications().empty());
  EXPECT_FALSE(rejected[1].getPeptideIdentifications().empty());

  // Without re-assignment the handle's channel 0 does not fit the heavy identification.
  GroupArbiterAlgorithm strict = triplex;
  Param p = strict.getParameters();
  p.setValue("algorithm:conflict_resolution", "quantification");
  strict.setParameters(p);
  ConsensusMap resolved2, rejected2;
  strict.resolve(multiplets, resolved2, rejected2, MSExperiment());
  EXPECT_TRUE(resolved2.empty());
}

TEST(GroupArbiterAlgorithm, PeptideKeyAndOwners)
{
  const auto duplex = resolver("[][Lys8,Arg10]");
  const PeptideHit light(0.01, 1, 2, AASequence::fromString("PEPM(Oxidation)TIDEK"));
  const PeptideHit heavy(0.01, 1, 2, AASequence::fromString("PEPM(Oxidation)TIDEK(Label:13C(6)15N(2))"));
  EXPECT_EQ(duplex.peptideKey(light, 2), duplex.peptideKey(heavy, 2));
  EXPECT_NE(duplex.peptideKey(light, 2), duplex.peptideKey(light, 3));
  EXPECT_NE(duplex.peptideKey(light, 2), duplex.peptideKey(PeptideHit(0.01, 1, 2, AASequence::fromString("PEPMTIDEK")), 2));

  ConsensusMap multiplets;
  ConsensusFeature identified;
  identified.insert(FeatureHandle(0, 5, 100, 500, 1, 2));
  identified.insert(FeatureHandle(1, 0, 100, 504, 0, 2));
  PeptideIdentification id;
  id.insertHit(heavy);
  identified.getPeptideIdentifications().push_back(id);
  multiplets.push_back(identified);
  ConsensusFeature other;
  other.insert(FeatureHandle(0, 6, 100, 600, 1, 2));
  multiplets.push_back(other);
  const auto owners = duplex.ownerPeptides(multiplets);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners.at(5), duplex.peptideKey(light, 2));
  EXPECT_EQ(duplex.classifyBlacklistOwner(5, duplex.peptideKey(light, 2), owners), GroupArbiterAlgorithm::OwnerRelation::SAME_PEPTIDE);
  EXPECT_EQ(duplex.classifyBlacklistOwner(5, "OTHER/2", owners), GroupArbiterAlgorithm::OwnerRelation::OTHER_PEPTIDE);
  EXPECT_EQ(static_cast<int>(GroupArbiterAlgorithm::OwnerRelation::OTHER_PEPTIDE), 4);
  EXPECT_EQ(duplex.classifyBlacklistOwner(6, "OTHER/2", owners), GroupArbiterAlgorithm::OwnerRelation::UNIDENTIFIED_FEATURE);
  EXPECT_EQ(duplex.classifyBlacklistOwner(0, "OTHER/2", owners), GroupArbiterAlgorithm::OwnerRelation::NO_OWNER);
}
