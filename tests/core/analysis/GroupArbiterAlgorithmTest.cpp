// Expected channel m/z of identified peptides and the check of a multiplet's identifications.
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // Starts from the algorithm's defaults and changes only algorithm:labels. Each bracket group in
  // `labels` is one channel.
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
  // Three channels: unlabelled, Lys4/Arg6 and Lys8/Arg10.
  const auto triplex = resolver("[][Lys4,Arg6][Lys8,Arg10]");
  const double light = AASequence::fromString("PEPKTIDER").getMZ(2);
  // Starts at -2, a value no expected result takes, so each check proves that the call wrote
  // `own`.
  int own = -2;
  auto mzs = triplex.expectedChannelMZs(AASequence::fromString("PEPK(Label:13C(6)15N(2))TIDER(Label:13C(6)15N(4))"), 2, own);
  ASSERT_EQ(mzs.size(), 3u);
  // The peptide carries Lys8 and Arg10, which matches the third channel, index 2.
  EXPECT_EQ(own, 2);
  EXPECT_NEAR(mzs[0], light, 1e-9);
  // One K and one R each carry the channel's label, so the mass shift is their sum. At charge 2 it
  // is halved in m/z.
  EXPECT_NEAR(mzs[1], light + (4.0251069836 + 6.0201290268) / 2, 1e-6);
  EXPECT_NEAR(mzs[2], light + (8.0141988132 + 10.0082686) / 2, 1e-6);
  triplex.expectedChannelMZs(AASequence::fromString("PEPKTIDER"), 2, own);
  EXPECT_EQ(own, 0);
  // Only one of two sites labelled: no channel has exactly these labels.
  triplex.expectedChannelMZs(AASequence::fromString("PEPK(Label:13C(6)15N(2))TIDER"), 2, own);
  // One site labelled and one site light matches no channel, which gives -1.
  EXPECT_EQ(own, -1);

  // Dimethyl: N-terminus and lysine.
  const auto dimethyl = resolver("[Dimethyl0][Dimethyl4]");
  mzs = dimethyl.expectedChannelMZs(AASequence::fromString("(Dimethyl:2H(4))PEPTIDEK(Dimethyl:2H(4))"), 2, own);
  EXPECT_EQ(own, 1);
  // N-terminus and lysine both carry the label, giving two Dimethyl4−Dimethyl0 differences divided
  // by charge 2.
  EXPECT_NEAR(mzs[1] - mzs[0], 2 * (32.056407 - 28.0313) / 2, 1e-6);
  // A charge of 0 is rejected with IllegalArgument.
  EXPECT_THROW(dimethyl.expectedChannelMZs(AASequence::fromString("PEPTIDEK"), 0, own), Exception::IllegalArgument);
}

TEST(GroupArbiterAlgorithm, CheckIdentifications)
{
  const auto duplex = resolver("[][Lys8,Arg10]");
  ConsensusFeature multiplet;
  const double light = AASequence::fromString("PEPTIDEK").getMZ(2);
  multiplet.insert(FeatureHandle(0, 1, 100, light, 1e6, 2));
  // The second feature sits at the light m/z plus the Lys8 shift over charge 2: the heavy partner
  // of PEPTIDEK.
  multiplet.insert(FeatureHandle(1, 2, 100, light + 8.0141988132 / 2, 1e6, 2));
  for (const char* sequence : {"PEPTIDEK", "PEPTIDEK(Label:13C(6)15N(2))", "PEPTIDER", "PEPTIDEK(Oxidation)"})
  {
    PeptideIdentification id;
    id.insertHit(PeptideHit(0.01, 1, 2, AASequence::fromString(sequence)));
    multiplet.getPeptideIdentifications().push_back(id);
  }
  // Only PEPTIDEK, light or Lys8-labelled, is expected to fit the multiplet. PEPTIDER and the
  // oxidised form are expected to be rejected.
  EXPECT_EQ(duplex.checkIdentifications(multiplet), (std::vector<bool>{true, true, false, false}));
}
