#include <zelvor/analysis/id/FdpEstimation.h>
#include <zelvor/format/fasta/FASTAFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zelvor;

TEST(FdpEstimation, PairsByCompositionAndCountsWhatStaysUnpaired)
{
  // Trypsin, no missed cleavage, peptides of 4 or more. ENTRAP_P1's second peptide has another
  // composition than its counterpart; ENTRAP_Q has no target; DECOY_ entries are skipped.
  const std::vector<FASTAEntry> entries{
    {"P1", "", "AAGGKCCDDRLLMMK"},  {"ENTRAP_P1", "", "GAGAKCDCERMLML"},
    {"ENTRAP_Q", "", "WWYYK"},       {"DECOY_P1", "", "GGAAKDDCCR"},
  };
  std::size_t unpaired = 0;
  const auto pairs = FdpEstimation::pairPeptides(entries, "ENTRAP_", "DECOY_", true, "Trypsin", 0, 4, 40, unpaired);
  // GAGAK pairs with AAGGK; CDCER (E for D) and MLML (no K) have no partner; ENTRAP_Q counts once.
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs.at("GAGAK"), "AAGGK");
  EXPECT_EQ(unpaired, 3u);

  const auto targets = FdpEstimation::targetPeptides(entries, "ENTRAP_", "DECOY_", true, "Trypsin", 0, 4, 40);
  EXPECT_EQ(targets, (FdpEstimation::PeptideSet{"AAGGK", "CCDDR", "LLMMK"}));
  // 3 targets over 4 entrapment peptides (GAGAK, CDCER, MLML, WWYYK).
  EXPECT_DOUBLE_EQ(FdpEstimation::estimateTERatio(entries, "ENTRAP_", "DECOY_", true, "Trypsin", 0, 4, 40), 0.75);
  // Without entrapment entries there is no ratio.
  EXPECT_TRUE(std::isnan(FdpEstimation::estimateTERatio({entries[0]}, "ENTRAP_", "DECOY_", true, "Trypsin", 0, 4, 40)));
}

TEST(FdpEstimation, EstimatesNeverDivideByZero)
{
  FdpEstimation::Result empty;
  empty.te_ratio = 1.0;
  empty.has_pairs = true;
  EXPECT_EQ(empty.lowerBoundFDP(), 0.0);
  EXPECT_EQ(empty.combinedFDP(), 0.0);
  EXPECT_EQ(empty.pairedFDP(), 0.0);

  FdpEstimation::Result r;
  r.accepted = 8;
  r.entrapment = 2;
  r.entrapment_target_not_accepted = 1;
  r.entrapment_above_target = 1;
  r.has_pairs = true;
  for (const double ratio : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
  {
    r.te_ratio = ratio;
    EXPECT_TRUE(std::isnan(r.combinedFDP())) << ratio;
  }
  r.te_ratio = 3.0;
  EXPECT_DOUBLE_EQ(r.lowerBoundFDP(), 0.25);
  EXPECT_DOUBLE_EQ(r.combinedFDP(), 1.0);
  EXPECT_DOUBLE_EQ(r.pairedFDP(), 5.0 / 8.0);
  r.has_pairs = false;
  EXPECT_TRUE(std::isnan(r.pairedFDP()));
}
