/*
 * Tests convertEntry, which turns a UniProtEntry into a ConvertedEntry given a PTM list, a prefix
 * and ConversionOptions. The tests cover the header prefix, which isoforms are rebuilt from
 * splice-variant features, how canonical features are mapped onto them, and the counters and
 * warnings that record what was written, mapped or dropped. isoformEntry and ptmList supply a
 * shared fixture, and each test captures the warning channel.
 */
#include "TestHelpers.h"

using namespace Zelvor;
using EfbTest::positionFeature;
using EfbTest::rangeFeature;

namespace
{
  // Canonical of 40 residues; isoform 2 replaces 10-12 by "WW"; isoform 3 references a missing variant.
  UniProtEntry isoformEntry()
  {
    // Positions are 1-based: M at 1, KKK at 10-12, N at 21, C at 40. Replacing KKK by WW shortens
    // the isoform to 39 residues and moves every later position down by one.
    UniProtEntry e;
    e.dataset = "Swiss-Prot";
    e.accession = "P1";
    e.sequence = "MAAAAAAAAKKKAAAAAAAANAAAAAAAAAAAAAAAAAAC";
    UniProtFeature vsp = rangeFeature("splice variant", 10, 12);
    vsp.id = "VSP_1";
    vsp.original = "KKK";
    vsp.variation = "WW";
    e.features.push_back(vsp);
    e.features.push_back(positionFeature("modified residue", 11, "Phosphoserine")); // inside the variant
    e.features.push_back(positionFeature("modified residue", 30, "Phosphoserine")); // after it: maps to 29
    e.features.push_back(positionFeature("glycosylation site", 21, "N-linked"));  // isoform has its own at 20
    UniProtFeature own = positionFeature("glycosylation site", 20, "N-linked; different text");
    own.location_sequence = "P1-2";
    e.features.push_back(own);
    UniProtFeature on_displayed = positionFeature("modified residue", 2, "Phosphoserine");
    on_displayed.location_sequence = "P1-1";
    e.features.push_back(on_displayed);
    UniProtFeature on_missing = positionFeature("modified residue", 3, "Phosphoserine");
    on_missing.location_sequence = "P1-3";
    e.features.push_back(on_missing);
    // P1-1 is the displayed (canonical) sequence, P1-3 names a variant feature that does not
    // exist, and P1-4 and the isoform without an id have statuses that are only counted.
    e.isoforms.push_back({"P1-1", "1", "displayed", ""});
    e.isoforms.push_back({"P1-2", "2", "described", "VSP_1"});
    e.isoforms.push_back({"P1-3", "3", "described", "VSP_404"});
    e.isoforms.push_back({"P1-4", "4", "external", ""});
    e.isoforms.push_back({"", "5", "not described", ""});
    return e;
  }

  PtmListMap ptmList()
  {
    PtmListMap map;
    map["Phosphoserine"] = PtmListEntry{"Phosphoserine", "PTM-0253", "MOD:00046", "21", {0}};
    return map;
  }
} // namespace

TEST(ConvertEntry, Prefixes)
{
  UnreconstructableIsoforms none;
  UniProtEntry e;
  e.dataset = "TrEMBL";
  // Each call gets a fresh copy so that e can be changed and reused; a non-empty prefix argument
  // replaces the one taken from the dataset.
  EXPECT_EQ(convertEntry(UniProtEntry(e), {}, "", {}, none).prefix, "tr");
  e.dataset = "";
  EXPECT_EQ(convertEntry(UniProtEntry(e), {}, "", {}, none).prefix, "sp");
  e.dataset = "Swiss-Prot";
  EXPECT_EQ(convertEntry(UniProtEntry(e), {}, "db_1", {}, none).prefix, "db_1");
}

TEST(ConvertEntry, IsoformsTheirOwnFeaturesAndMappedCanonicalFeatures)
{
  const PtmListMap ptm = ptmList();
  UnreconstructableIsoforms unreconstructable;
  EfbTest::LogCapture warn(Logger::Channel::Warn);
  const ConvertedEntry c = convertEntry(isoformEntry(), ptm, "", ConversionOptions{}, unreconstructable);

  // Only P1-2 is rebuilt; the displayed isoform is the canonical sequence itself.
  ASSERT_EQ(c.isoforms.size(), 1u);
  const IsoformEntry& iso = c.isoforms[0];
  EXPECT_EQ(iso.id, "P1-2");
  EXPECT_EQ(iso.sequence, "MAAAAAAAAWWAAAAAAAANAAAAAAAAAAAAAAAAAAC");
  EXPECT_NE(warn.str().find("ExtendedFastaBuilder: P1 isoform P1-3 references unknown splice variant feature 'VSP_404'; omitted."),
            std::string::npos);
  EXPECT_EQ(unreconstructable, (UnreconstructableIsoforms{{"external", 1}, {"not described", 1}}));

  // Canonical: residues 2 (on the displayed isoform), 11 and 30, and the glycosylation at 21.
  ASSERT_EQ(c.annotations.mod_res.size(), 4u);
  EXPECT_EQ(c.annotations.mod_res[0].position, 2);
  // The own glycosylation of P1-2 is the feature written; the feature on the omitted P1-3 is the
  // one not applied.
  EXPECT_EQ(c.isoform_features_written, 1u);
  EXPECT_EQ(c.isoform_features_not_applied, 1u);
  // 11 lies in the splice variant; 30 maps to 29; the glycosylation at 21 maps to 20, where UniProt
  // already annotates one on the isoform: dropped silently.
  EXPECT_EQ(c.canonical_annotations_not_mapped, 1u);
  EXPECT_EQ(c.canonical_annotations_mapped, 2u); // residue 2 and residue 30
  // On the isoform: residue 2 mapped unchanged, its own glycosylation at 20 with the text after
  // the semicolon cut away, and residue 30 shifted to 29.
  ASSERT_EQ(iso.annotations.mod_res.size(), 3u);
  EXPECT_EQ(iso.annotations.mod_res[0].position, 2);
  EXPECT_EQ(iso.annotations.mod_res[1].position, 20);
  EXPECT_EQ(iso.annotations.mod_res[1].name, "N-linked");
  EXPECT_EQ(iso.annotations.mod_res[2].position, 29);
}

TEST(ConvertEntry, OptionsOff)
{
  const PtmListMap ptm = ptmList();
  UnreconstructableIsoforms unreconstructable;
  EfbTest::LogCapture warn(Logger::Channel::Warn);
  ConversionOptions no_isoforms;
  no_isoforms.isoforms = false;
  const ConvertedEntry a = convertEntry(isoformEntry(), ptm, "", no_isoforms, unreconstructable);
  EXPECT_TRUE(a.isoforms.empty());
  // With isoforms off, both isoform-specific features count as not applied, and nothing is added
  // to the unreconstructable counts.
  EXPECT_EQ(a.isoform_features_not_applied, 2u); // on P1-2 and P1-3, neither written
  EXPECT_TRUE(unreconstructable.empty());

  ConversionOptions no_canonical;
  no_canonical.canonical_features_on_isoforms = false;
  const ConvertedEntry b = convertEntry(isoformEntry(), ptm, "", no_canonical, unreconstructable);
  ASSERT_EQ(b.isoforms.size(), 1u);
  // Only the isoform's own glycosylation remains, and neither mapping counter moves.
  EXPECT_EQ(b.isoforms[0].annotations.mod_res.size(), 1u);
  EXPECT_EQ(b.canonical_annotations_mapped + b.canonical_annotations_not_mapped, 0u);
}

TEST(ConvertEntry, ConflictWithTheIsoformsOwnChainIsReported)
{
  UniProtEntry e;
  e.accession = "P2";
  // 50 residues; replacing 45-46 by G leaves 49, so the canonical chain 1-50 maps to 1-49.
  e.sequence = std::string(50, 'A');
  UniProtFeature vsp = rangeFeature("splice variant", 45, 46);
  vsp.id = "VSP_2";
  vsp.variation = "G";
  e.features.push_back(vsp);
  e.features.push_back(rangeFeature("chain", 1, 50));
  UniProtFeature own = rangeFeature("chain", 1, 30);
  own.location_sequence = "P2-2";
  e.features.push_back(own);
  e.isoforms.push_back({"P2-2", "", "described", "VSP_2"});
  UnreconstructableIsoforms unreconstructable;
  EfbTest::LogCapture warn(Logger::Channel::Warn);
  const ConvertedEntry c = convertEntry(std::move(e), {}, "", ConversionOptions{}, unreconstructable);
  EXPECT_EQ(c.canonical_annotations_not_mapped, 1u);
  EXPECT_NE(warn.str().find("ExtendedFastaBuilder: P2 chain 1-49 (mapped onto P2-2) conflicts with the chain 1-30 UniProt "
                            "annotates on that isoform; not mapped."),
            std::string::npos);
  // Only the isoform's own chain 1-30 is kept.
  ASSERT_EQ(c.isoforms[0].annotations.processed.size(), 1u);
  EXPECT_EQ(c.isoforms[0].annotations.processed[0].end, 30);
}
