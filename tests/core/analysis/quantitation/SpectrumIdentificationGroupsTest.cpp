// Identifications grouped by spectrum, each group's best target first, and one peptide credited
// per quantified spectrum.
#include <zelvor/analysis/quantitation/SpectrumCreditResolver.h>
#include <zelvor/analysis/quantitation/SpectrumIdentificationGroups.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // Builds one identification for the tests. Scores count as higher-is-better. An empty reference
  // leaves the spectrum reference unset, and an empty sequence gives an identification with no
  // hit. The single hit is tagged target or decoy and has charge 2 unless told otherwise. All
  // identifications share the score type "score" unless one is passed.
  PeptideIdentification identification(const std::string& reference, const std::string& sequence, double score, bool decoy = false,
                                       const std::string& score_type = "score", int charge = 2)
  {
    PeptideIdentification id;
    id.setScoreType(score_type);
    id.setHigherScoreBetter(true);
    if (!reference.empty()) id.setSpectrumReference(reference);
    if (!sequence.empty())
    {
      PeptideHit hit(score, 1, charge, AASequence::fromString(sequence));
      hit.setMetaValue("target_decoy", std::string(decoy ? "decoy" : "target"));
      id.insertHit(hit);
    }
    return id;
  }

  // "-" marks an identification without hits, so hitless entries still show up in the compared
  // orders.
  std::string firstSequence(const PeptideIdentification& id)
  {
    return id.getHits().empty() ? "-" : id.getHits().front().getSequence().toString();
  }
} // namespace

TEST(SpectrumIdentificationGroups, GroupsInFileOrderBestTargetFirst)
{
  PeptideIdentificationList ids;
  ids.push_back(identification("s2", "PEPTIDEK", 5.0));
  ids.push_back(identification("", "SAMPLER", 9.0));
  ids.push_back(identification("s1", "ELVISK", 1.0));
  // This decoy has the highest score on s2 (50), but it still ranks behind both targets below.
  ids.push_back(identification("s2", "DECOYK", 50.0, true));
  ids.push_back(identification("s2", "LEPTIDEK", 7.0));
  ids.push_back(identification("s2", "", 0.0));
  // The list is moved into the groups.
  SpectrumIdentificationGroups grouped = SpectrumIdentificationGroups::build(std::move(ids));
  // References keep the order of their first appearance: the first identification is on s2, so s2
  // comes before s1.
  ASSERT_EQ(grouped.references, (std::vector<std::string>{"s2", "s1"}));
  // The identification with no spectrum reference goes into no group.
  ASSERT_EQ(grouped.without_reference.size(), 1u);
  // Zero is expected here, where every identification has the same score type. The mixed case
  // below shows that a single group with differing types does not sort (it returns false).
  EXPECT_EQ(grouped.sortAllByBestTargetHit(), 0u);
  std::vector<std::string> order;
  // Groups are indexed like references, so groups[0] is the s2 group.
  for (const auto& id : grouped.groups[0]) order.push_back(firstSequence(id));
  // Targets by score, then those without a target hit in their order (the decoy, the empty one).
  EXPECT_EQ(order, (std::vector<std::string>{"LEPTIDEK", "PEPTIDEK", "DECOYK", "-"}));

  // Score types that differ cannot be compared: the group keeps its order.
  PeptideIdentificationList mixed;
  mixed.push_back(identification("s", "PEPTIDEK", 1.0));
  mixed.push_back(identification("s", "LEPTIDEK", 9.0, false, "e-value"));
  // "score" and "e-value" cannot be compared, so LEPTIDEK at 9.0 does not move ahead of PEPTIDEK
  // at 1.0.
  EXPECT_FALSE(SpectrumIdentificationGroups::sortByBestTargetHit(mixed));
  EXPECT_EQ(firstSequence(mixed.front()), "PEPTIDEK");
}

// Spectrum a conflicts by sequence and also has a hitless identification. Spectrum b conflicts
// only by charge (2 against 3). Spectrum c agrees on both sequence and charge.
TEST(SpectrumCreditResolver, DisagreeingIdentificationsBecomeUnassigned)
{
  ConsensusMap map;
  ConsensusFeature chimeric, other_charge, agreeing;
  chimeric.getPeptideIdentifications().push_back(identification("a", "PEPTIDEK", 9.0));
  chimeric.getPeptideIdentifications().push_back(identification("a", "", 0.0));
  chimeric.getPeptideIdentifications().push_back(identification("a", "LEPTIDEK", 5.0));
  other_charge.getPeptideIdentifications().push_back(identification("b", "PEPTIDEK", 9.0));
  other_charge.getPeptideIdentifications().push_back(identification("b", "PEPTIDEK", 8.0, false, "score", 3));
  agreeing.getPeptideIdentifications().push_back(identification("c", "PEPTIDEK", 9.0));
  agreeing.getPeptideIdentifications().push_back(identification("c", "PEPTIDEK", 8.0));
  map.push_back(chimeric);
  map.push_back(other_charge);
  map.push_back(agreeing);
  // The count of 2 is spectra a and b. In each, only the 9.0 PEPTIDEK identification stays on its
  // feature.
  EXPECT_EQ(SpectrumCreditResolver::creditConflictingSpectra(map), 2u);
  EXPECT_EQ(map[0].getPeptideIdentifications().size(), 1u);
  EXPECT_EQ(map[1].getPeptideIdentifications().size(), 1u);
  EXPECT_EQ(map[2].getPeptideIdentifications().size(), 2u);
  std::vector<std::string> moved;
  for (const auto& id : map.getUnassignedPeptideIdentifications()) moved.push_back(id.getSpectrumReference() + ":" + firstSequence(id));
  // Moved identifications appear feature by feature, and within a feature in their original order.
  EXPECT_EQ(moved, (std::vector<std::string>{"a:-", "a:LEPTIDEK", "b:PEPTIDEK"}));
}
