/*
 * Unit tests for rebuilding an isoform sequence from a canonical sequence and its splice-variant
 * features, and for carrying canonical positions, cleavage sites and features over to that
 * isoform. The local helpers build splice-variant features and run buildIsoformSequence through an
 * index over them. The SequenceEdits it fills are then passed to mapPosition, siteSurvives and
 * mapFeatureToIsoform together with the canonical length. Positions are 1-based, and mapPosition
 * answers 0 for a residue that has no place in the isoform.
 */
#include "TestHelpers.h"

using namespace Zelvor;
using EfbTest::positionFeature;
using EfbTest::rangeFeature;

namespace
{
  // Builds a splice-variant range feature; variation holds the residues that replace begin-end,
  // and original the canonical residues the rebuild checks against (case 3 of RebuildFailures
  // fails on it).
  UniProtFeature splice(const std::string& id, std::int32_t begin, std::int32_t end, const std::string& variation,
                        const std::string& original = "")
  {
    UniProtFeature f = rangeFeature("splice variant", begin, end);
    f.id = id;
    f.variation = variation;
    f.original = original;
    return f;
  }

  // The isoform's reference string lists variant ids separated by any whitespace; edits and
  // failure are outputs, so callers that reuse them see only the latest call's values.
  std::string build(const std::vector<UniProtFeature>& variants, const std::string& ref, const std::string& canonical,
                    SequenceEdits& edits, std::string& failure)
  {
    SpliceVariantIndex index;
    // The index stores pointers into variants, so the vector must outlive the rebuild, which it
    // does since both live for this call only.
    for (const auto& f : variants) index.emplace(f.id, &f);
    UniProtIsoform isoform{"P1-2", "2", "described", ref};
    return buildIsoformSequence(isoform, canonical, index, edits, failure);
  }

  // 1-based residue i is kCanonical[i - 1], so substr(9, 11) is residues 10-20.
  const std::string kCanonical = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; // 52 residues
} // namespace

TEST(IsoformMapping, RebuildAndPositionShifts)
{
  SequenceEdits edits;
  std::string failure;
  // 10-20 (11 residues) -> "xy", 30-35 deleted.
  const std::vector<UniProtFeature> variants{splice("V1", 10, 20, "xy", kCanonical.substr(9, 11)), splice("V2", 30, 35, "")};
  // The ids are listed out of order and padded with tab and spaces, yet edits come back ordered by
  // begin.
  const std::string isoform = build(variants, " V2\tV1 ", kCanonical, edits, failure);
  // Expected length 9 + 2 + 9 + 17 = 37: residues 1-9, "xy", residues 21-29, then residues 36-52.
  EXPECT_EQ(isoform, kCanonical.substr(0, 9) + "xy" + kCanonical.substr(20, 9) + kCanonical.substr(35));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].begin, 10);
  EXPECT_EQ(edits[0].replacement_length, 2);
  EXPECT_EQ(edits[1].begin, 30);

  const auto L = static_cast<std::int32_t>(kCanonical.size());
  EXPECT_EQ(mapPosition(9, edits, L), 9);
  // Residue 15 lies inside the replaced 10-20, so it maps to 0.
  EXPECT_EQ(mapPosition(15, edits, L), 0);
  // Past V1 the shift is 2 - 11 = -9, so residue 21 lands at 12, right after "xy" at 10-11.
  EXPECT_EQ(mapPosition(21, edits, L), 21 - 9);
  EXPECT_EQ(mapPosition(29, edits, L), 29 - 9);
  EXPECT_EQ(mapPosition(33, edits, L), 0);
  // Past V2 the six deleted residues add -6: 36 maps to 21.
  EXPECT_EQ(mapPosition(36, edits, L), 36 - 9 - 6);
  EXPECT_EQ(mapPosition(0, edits, L), 0);
  // Positions outside 1..L map to 0.
  EXPECT_EQ(mapPosition(L + 1, edits, L), 0);
  EXPECT_TRUE(siteSurvives(8, edits, L));
  EXPECT_FALSE(siteSurvives(9, edits, L)); // residue 10 is replaced
  // Site L has no residue after it, so it cannot survive.
  EXPECT_FALSE(siteSurvives(L, edits, L));
  // Residue 40 maps to 40 - 15 = 25, and the isoform's character there is the canonical residue,
  // proving the rebuild and the mapping agree.
  EXPECT_EQ(isoform[mapPosition(40, edits, L) - 1], kCanonical[39]);
}

TEST(IsoformMapping, RebuildFailures)
{
  SequenceEdits edits;
  std::string failure;
  // Each case pairs a variant set with the exact failure message; residue 20 is shared in the
  // first, 60 exceeds the 52 residues in the second, "XX" differs from residues 3-4 in the third,
  // and deleting 1-52 leaves nothing in the fourth.
  const std::vector<std::pair<std::vector<UniProtFeature>, std::string>> cases = {
      {{splice("V1", 10, 20, "x"), splice("V2", 20, 25, "y")}, "splice variants 'V1' and 'V2' overlap"},
      {{splice("V1", 10, 60, "x")}, "splice variant 'V1' has invalid range 10-60"},
      {{splice("V1", 3, 4, "x", "XX")}, "splice variant 'V1' <original> does not match the canonical sequence at 3-4"},
      {{splice("V1", 1, 52, "")}, "reconstructed sequence is empty"},
  };
  for (const auto& [variants, expected] : cases)
  {
    std::string ref;
    // The reference string is built from the case's ids, each followed by a space.
    for (const auto& v : variants) ref += v.id + " ";
    // Every failing rebuild returns an empty string and overwrites failure, even though edits and
    // failure carry over between cases.
    EXPECT_TRUE(build(variants, ref, kCanonical, edits, failure).empty()) << expected;
    EXPECT_EQ(failure, expected);
  }
  // An empty index makes any listed id unknown.
  EXPECT_TRUE(build({}, "VSP_9", kCanonical, edits, failure).empty());
  EXPECT_EQ(failure, "references unknown splice variant feature 'VSP_9'");
  // A reference of only whitespace names no variant.
  EXPECT_TRUE(build({}, "  ", kCanonical, edits, failure).empty());
  EXPECT_EQ(failure, "references no splice variant features");
  // Adjacent ranges do not overlap.
  EXPECT_FALSE(build({splice("V1", 10, 19, "x"), splice("V2", 20, 25, "y")}, "V1 V2", kCanonical, edits, failure).empty());
}

TEST(IsoformMapping, FeaturePlacement)
{
  const std::int32_t L = 100;
  // Each edit is {begin, end, replacement_length}; isoform length 100 - 5 + 8 = 103.
  const SequenceEdits start_replaced{{1, 5, 8}}; // residues 1-5 replaced by 8 residues: +3
  UniProtFeature copy;
  // A chain after the removed initiator methionine keeps its start and runs to the new C-terminus.
  ASSERT_TRUE(mapFeatureToIsoform(rangeFeature("chain", 2, 100), start_replaced, L, 103, true, copy));
  EXPECT_EQ(copy.begin, 1);
  EXPECT_EQ(copy.end, 103);
  // With the fifth argument false, the chain's start residue 2 lies inside the edit 1-5 and the
  // chain is not placed.
  EXPECT_FALSE(mapFeatureToIsoform(rangeFeature("chain", 2, 100), start_replaced, L, 103, false, copy));
  // A chain wholly inside a splice variant cannot be placed.
  EXPECT_FALSE(mapFeatureToIsoform(rangeFeature("chain", 20, 30), {{15, 40, 3}}, L, 77, false, copy));
  // A chain whose end site survives maps through the shift.
  ASSERT_TRUE(mapFeatureToIsoform(rangeFeature("propeptide", 20, 60), start_replaced, L, 103, false, copy));
  // Both ends lie past the edit and shift by +3.
  EXPECT_EQ(copy.begin, 23);
  EXPECT_EQ(copy.end, 63);
  // A bond maps across a splice variant between its ends.
  ASSERT_TRUE(mapFeatureToIsoform(rangeFeature("disulfide bond", 30, 80), {{40, 50, 1}}, L, 90, false, copy));
  EXPECT_EQ(copy.begin, 30);
  // The start lies before the edit and stays; the end shifts by 1 - 11 = -10, from 80 to 70.
  EXPECT_EQ(copy.end, 70);
  // Other ranges touching an edit are not placed; positions inside one neither.
  EXPECT_FALSE(mapFeatureToIsoform(rangeFeature("lipid moiety-binding region", 45, 55), {{40, 50, 1}}, L, 90, false, copy));
  EXPECT_FALSE(mapFeatureToIsoform(positionFeature("modified residue", 45), {{40, 50, 1}}, L, 90, false, copy));
  ASSERT_TRUE(mapFeatureToIsoform(positionFeature("modified residue", 60), {{40, 50, 1}}, L, 90, false, copy));
  // Residue 60 shifts by -10 to 50.
  EXPECT_EQ(copy.position, 50);
  // The initiator methionine needs the site after it.
  EXPECT_FALSE(mapFeatureToIsoform(positionFeature("initiator methionine", 1), {{2, 3, 2}}, L, 100, false, copy));
  // A feature with neither a range nor a position is never placed.
  EXPECT_FALSE(mapFeatureToIsoform(UniProtFeature{}, {}, L, L, false, copy));
}

TEST(IsoformMapping, TerminalCleavageSites)
{
  // Only the first and last fields of each entry are set here; the results below show how the
  // numeric field steers which cleavage sites are reported.
  PtmListMap ptm;
  ptm["N-acetylserine"] = PtmListEntry{"N-acetylserine", "", "", "1", {1}};
  ptm["Amidated"] = PtmListEntry{"Amidated", "", "", "2", {2}};
  ptm["Linker"] = PtmListEntry{"Linker", "", "", "", {1, 0, 2}};
  using Sites = std::pair<std::int32_t, std::int32_t>;
  // Each result is the pair (site before the start, site after the end), with 0 for none; position
  // 1 has no site before it.
  EXPECT_EQ(terminalCleavageSites(positionFeature("modified residue", 1, "N-acetylserine"), ptm, 100), Sites(0, 0));
  EXPECT_EQ(terminalCleavageSites(positionFeature("modified residue", 5, "N-acetylserine"), ptm, 100), Sites(4, 0));
  // The "; partial" qualifier still finds the "Amidated" entry, giving the site after residue 50.
  EXPECT_EQ(terminalCleavageSites(positionFeature("modified residue", 50, "Amidated; partial"), ptm, 100), Sites(0, 50));
  // At the last residue (100 of 100) there is no site after it.
  EXPECT_EQ(terminalCleavageSites(positionFeature("modified residue", 100, "Amidated"), ptm, 100), Sites(0, 0));
  // The "Linker" entry yields both the site before 10 and the site after 20.
  EXPECT_EQ(terminalCleavageSites(rangeFeature("cross-link", 10, 20, "Linker"), ptm, 100), Sites(9, 20));
  // A chain feature yields no sites even though its description names a listed entry.
  EXPECT_EQ(terminalCleavageSites(positionFeature("chain", 5, "N-acetylserine"), ptm, 100), Sites(0, 0));
  // An edit covering residue 4 or 5 breaks the N-site 4.
  EXPECT_FALSE(siteSurvives(4, {{4, 4, 1}}, 100));
  EXPECT_FALSE(siteSurvives(4, {{5, 9, 1}}, 100));
  EXPECT_TRUE(siteSurvives(4, {{6, 9, 1}}, 100));
}

TEST(IsoformMapping, SameAndConflictingFeatures)
{
  UniProtFeature glyco = positionFeature("glycosylation site", 12, "N-linked (GlcNAc...) asparagine; partial");
  UniProtFeature glyco2 = positionFeature("glycosylation site", 12, "N-linked (GlcNAc...) asparagine");
  // The "; partial" qualifier is ignored when comparing descriptions.
  EXPECT_TRUE(sameFeature(glyco, glyco2));
  glyco2.description = "O-linked";
  EXPECT_FALSE(sameFeature(glyco, glyco2));
  // Features that differ in description may still not conflict.
  EXPECT_FALSE(featuresConflict(glyco, glyco2));

  // Disulfide bonds conflict when they share an end residue (30); ends 30 and 31 do not.
  EXPECT_TRUE(featuresConflict(rangeFeature("disulfide bond", 10, 30), rangeFeature("disulfide bond", 30, 50)));
  EXPECT_FALSE(featuresConflict(rangeFeature("disulfide bond", 10, 30), rangeFeature("disulfide bond", 31, 50)));
  EXPECT_FALSE(featuresConflict(positionFeature("cross-link", 10), positionFeature("disulfide bond", 10)));
  // A position feature conflicts with a range that starts at the same residue.
  EXPECT_TRUE(featuresConflict(positionFeature("cross-link", 10), rangeFeature("disulfide bond", 10, 20)));
  EXPECT_TRUE(featuresConflict(rangeFeature("chain", 10, 30), rangeFeature("chain", 25, 60)));
  EXPECT_FALSE(featuresConflict(rangeFeature("chain", 10, 30), rangeFeature("chain", 31, 60)));
  // Overlap conflicts only between features of the same type here: chains do, chain and propeptide
  // do not, helices do not.
  EXPECT_FALSE(featuresConflict(rangeFeature("chain", 10, 30), rangeFeature("propeptide", 25, 60)));
  EXPECT_FALSE(featuresConflict(rangeFeature("helix", 10, 30), rangeFeature("helix", 25, 60)));

  // A begin of 0 prints as "?".
  EXPECT_EQ(featureLocationText(rangeFeature("chain", 0, 30)), "?-30");
  EXPECT_EQ(featureLocationText(positionFeature("modified residue", 7)), "7");
  EXPECT_EQ(featureLocationText(UniProtFeature{}), "?");
  // Runs of spaces, tabs and newlines separate tokens, and no empty token is kept.
  EXPECT_EQ(splitOnWhitespace(" a\tb \n c "), (std::vector<std::string>{"a", "b", "c"}));
}
