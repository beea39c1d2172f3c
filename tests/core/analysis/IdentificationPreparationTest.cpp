// Preparing identifications: best hits, the switch to posterior error probabilities, repeated identifications.
#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/id/IDScoreSwitcherAlgorithm.h>
#include <zelvor/analysis/id/RepeatedIdentifications.h>
#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // Every hit is rank 1; only the score, sequence and charge vary.
  PeptideHit hit(double score, const std::string& sequence, int charge = 2)
  {
    return PeptideHit(score, 1, charge, AASequence::fromString(sequence));
  }

  // The score type follows the orientation. An empty reference leaves the spectrum reference
  // unset, which reduceToOnePerSpectrum counts as unreferenced.
  PeptideIdentification identification(const std::string& reference, std::vector<PeptideHit> hits, bool higher_better = true)
  {
    PeptideIdentification id;
    id.setHits(std::move(hits));
    id.setHigherScoreBetter(higher_better);
    id.setScoreType(higher_better ? "hyperscore" : "E-value");
    if (!reference.empty()) id.setSpectrumReference(reference);
    return id;
  }
} // namespace

TEST(IDFilter, KeepBestPeptideHits)
{
  // "a" has a tie for the best score at 30, "b" is lower-is-better, and "c" has no hits.
  PeptideIdentificationList ids = {identification("a", {hit(10, "PEPTIDE"), hit(30, "PEPTIDER"), hit(30, "PEPTIDEK")}),
                                   identification("b", {hit(0.1, "AAA"), hit(0.01, "CCC")}, false),
                                   identification("c", {})};
  PeptideIdentificationList strict = ids;
  // Non-strict keeps every hit tied at the best score: both 30s in "a" and the lowest E-value in
  // "b".
  IDFilter::keepBestPeptideHits(ids, false);
  ASSERT_EQ(ids[0].getHits().size(), 2u);
  EXPECT_EQ(ids[0].getHits()[0].getSequence().toString(), "PEPTIDER");
  ASSERT_EQ(ids[1].getHits().size(), 1u);
  EXPECT_EQ(ids[1].getHits()[0].getSequence().toString(), "CCC");
  IDFilter::keepBestPeptideHits(strict, true);
  // Strict mode keeps no hit where the best score is tied, so "a" ends up empty while "b" keeps
  // its single best.
  EXPECT_TRUE(strict[0].getHits().empty());
  EXPECT_EQ(strict[1].getHits().size(), 1u);
}

TEST(IDScoreSwitcherAlgorithm, SwitchesToPosteriorErrorProbability)
{
  PeptideIdentificationList ids = {identification("a", {hit(42, "PEPTIDE"), hit(20, "PEPTIDER")})};
  ids[0].getHits()[0].setMetaValue("Posterior Error Probability_score", 0.01);
  // Each hit carries its PEP under a different meta key; both keys are expected to be found, and
  // counter counts the 2 switched hits.
  ids[0].getHits()[1].setMetaValue("pep", 0.4);
  std::size_t counter = 0;
  IDScoreSwitcherAlgorithm::switchToGeneralScoreType(ids, IDScoreSwitcherAlgorithm::ScoreType::PEP, counter);
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(ids[0].getScoreType(), "Posterior Error Probability");
  EXPECT_FALSE(ids[0].isHigherScoreBetter());
  EXPECT_DOUBLE_EQ(ids[0].getHits()[0].getScore(), 0.01);
  EXPECT_DOUBLE_EQ(ids[0].getHits()[1].getScore(), 0.4);
  // The replaced hyperscore is kept as a meta value named after the old score type plus "_score".
  EXPECT_DOUBLE_EQ(static_cast<double>(ids[0].getHits()[0].getMetaValue("hyperscore_score")), 42.0);

  // Already PEP: scores stay.
  PeptideIdentificationList pep = {identification("a", {hit(0.2, "PEPTIDE")}, false)};
  pep[0].setScoreType("Posterior Error Probability");
  // Already a PEP score type, so the scores are expected to stay as they are.
  IDScoreSwitcherAlgorithm::switchToGeneralScoreType(pep, IDScoreSwitcherAlgorithm::ScoreType::PEP, counter);
  EXPECT_DOUBLE_EQ(pep[0].getHits()[0].getScore(), 0.2);

  // One hit without a PEP: nothing changes, MissingInformation.
  PeptideIdentificationList missing = {identification("a", {hit(42, "PEPTIDE")}), identification("b", {hit(7, "PEPTIDEK")})};
  missing[0].getHits()[0].setMetaValue("pep", 0.01);
  // The snapshot shows that a failing switch is all-or-nothing: the first hit's PEP exists, but
  // the list must stay unchanged.
  const PeptideIdentificationList before = missing;
  EXPECT_THROW(IDScoreSwitcherAlgorithm::switchToGeneralScoreType(missing, IDScoreSwitcherAlgorithm::ScoreType::PEP, counter),
               Exception::MissingInformation);
  EXPECT_EQ(missing, before);
}

TEST(RepeatedIdentifications, ReducesToOnePerSpectrum)
{
  // The entries cover a worse repeat, a better repeat, a different charge, two peptides in one
  // spectrum, opposite score orientations and a missing reference.
  PeptideIdentificationList ids = {
    identification("scan=1", {hit(0.05, "PEPTIDEK")}, false),
    identification("scan=1", {hit(0.01, "PEPTIDEK")}, false), // better repeat: kept
    identification("scan=1", {hit(0.02, "PEPTIDEK", 3)}, false), // other charge: not a repeat
    identification("scan=2", {hit(0.02, "AAAK")}, false),
    identification("scan=2", {hit(0.03, "CCCK")}, false), // chimeric spectrum
    identification("scan=3", {hit(0.02, "DDDK")}, false),
    identification("scan=3", {hit(5.0, "DDDK")}, true), // orientations disagree
    identification("", {hit(0.1, "EEEK")}, false),
  };
  const auto result = RepeatedIdentifications::reduceToOnePerSpectrum(ids);
  // Only the worse scan=1 charge-2 repeat is removed, so the 8 entries become 7.
  EXPECT_EQ(result.removed, 1u);
  EXPECT_EQ(result.chimeric, 1u); // scan=2; the two charges of scan=1 are one peptidoform
  EXPECT_EQ(result.unreferenced, 1u);
  EXPECT_EQ(result.undecided, 1u);
  EXPECT_EQ(result.example, "PEPTIDEK/2 in spectrum 'scan=1'");
  ASSERT_EQ(ids.size(), 7u);
  // Index 0 now holds the better scan=1 repeat, 0.01 against 0.05 for lower-is-better.
  EXPECT_DOUBLE_EQ(ids[0].getHits()[0].getScore(), 0.01);
}
