/*
 * Tests annotateFeature, which sorts UniProt features into pending modified residues,
 * half-cystines, disulfide bonds, processed regions and variants. It also tests
 * finalizeAnnotations, which merges the pending items into a sorted mod_res list against a
 * sequence and assigns numeric ids, along with annotationCount, hasAnnotationIdentifiers,
 * positionText and cleanFeatureDescription. testPtmList gives entries with both PSI-MOD and Unimod
 * accessions, with only one of them, and with neither, so the identifier groups can be told apart.
 */
#include "TestHelpers.h"

using namespace Zelvor;
using EfbTest::positionFeature;
using EfbTest::rangeFeature;

namespace
{
  PtmListMap testPtmList()
  {
    PtmListMap map;
    auto add = [&](const std::string& name, const std::string& psimod, const std::string& unimod,
                   std::vector<std::int32_t> positions = {}) {
      // Fields in order: name, an empty second field, PSI-MOD accession, Unimod accession and
      // positions.
      map[name] = PtmListEntry{name, "", psimod, unimod, std::move(positions)};
    };
    add("Half cystine", "MOD:00798", "374");
    add("Phosphoserine", "MOD:00046", "21");
    add("N-acetylalanine", "", "1", {1});
    add("S-palmitoyl cysteine", "MOD:00115", "");
    add("Cysteine methyl ester", "", "", {2});
    return map;
  }

  UniProtFeature noLocation(const std::string& type)
  {
    UniProtFeature f;
    f.type = type;
    return f;
  }

  EntryAnnotations annotate(const std::vector<UniProtFeature>& features, const PtmListMap& ptm)
  {
    EntryAnnotations a;
    // Every feature goes through annotateFeature with all three flags on and "P1" as the accession
    // named in messages.
    for (const auto& f : features) annotateFeature(f, ptm, a, true, true, true, "P1");
    return a;
  }
} // namespace

TEST(Annotations, FeaturesBecomeItems)
{
  const PtmListMap ptm = testPtmList();
  EfbTest::LogCapture info(Logger::Channel::Info);
  EfbTest::LogCapture warn(Logger::Channel::Warn);
  EntryAnnotations a = annotate(
      {
          positionFeature("modified residue", 5, "(Microbial infection) Phosphoserine; by host"),
          positionFeature("modified residue", 6, "Unknownylation"),
          rangeFeature("cross-link", 10, 25, "Glycyl lysine isopeptide (Lys-Gly); alternate"),
          rangeFeature("disulfide bond", 30, 5),
          positionFeature("disulfide bond", 40, "Interchain"),
          positionFeature("glycosylation site", 50, ""),
          rangeFeature("lipid moiety-binding region", 60, 60, "S-palmitoyl cysteine"),
          rangeFeature("chain", 2, 100, "Mature"),
          positionFeature("initiator methionine", 1),
          rangeFeature("signal peptide", 0, 20),
          rangeFeature("helix", 3, 9),
      },
      ptm);
  EXPECT_NE(info.str().find("ExtendedFastaBuilder: failed to find this modified residue in ptmlist.txt: Unknownylation"),
            std::string::npos);
  // Five pending residues: the cleaned Phosphoserine linked to its list entry, both ends of the
  // cross-link at 10 and 25, the glycosylation named by its type because it has no text, and the
  // palmitoyl group; Unknownylation is only reported on the info channel.
  ASSERT_EQ(a.pending_mod_res.size(), 5u);
  EXPECT_EQ(a.pending_mod_res[0].name, "Phosphoserine");
  EXPECT_EQ(a.pending_mod_res[0].ptm, &ptm.at("Phosphoserine"));
  EXPECT_EQ(a.pending_mod_res[1].position, 10);
  EXPECT_EQ(a.pending_mod_res[2].position, 25);
  EXPECT_EQ(a.pending_mod_res[2].name, "Glycyl lysine isopeptide (Lys-Gly)");
  EXPECT_EQ(a.pending_mod_res[3].name, "glycosylation site");
  EXPECT_EQ(a.pending_mod_res[4].ptm, &ptm.at("S-palmitoyl cysteine"));
  // Two half-cystines come from the bond 30-5 and one from the interchain bond at 40.
  ASSERT_EQ(a.pending_half_cystines.size(), 3u);
  ASSERT_EQ(a.disulfide_bonds.size(), 1u); // the interchain bond has one end here and no bond
  // Bond ends are indices into pending_half_cystines, here its first two entries.
  EXPECT_EQ(a.disulfide_bonds[0].first, 0u);
  EXPECT_EQ(a.disulfide_bonds[0].second, 1u);
  // The chain becomes "mature protein", the initiator methionine begins at 1, and the signal
  // peptide keeps its unknown begin 0; the helix adds nothing.
  ASSERT_EQ(a.processed.size(), 3u);
  EXPECT_EQ(a.processed[0].term, "PEFF:0001020");
  EXPECT_EQ(a.processed[0].name, "mature protein");
  EXPECT_EQ(a.processed[1].begin, 1);
  EXPECT_EQ(a.processed[2].begin, 0);
  // 5 residues + 3 half-cystines + 3 processed regions = 11; the disulfide bond is not counted on
  // its own.
  EXPECT_EQ(annotationCount(a), 5u + 3u + 3u);

  // Without a PTM-list entry the half-cystines are named in lower case and carry no entry.
  EntryAnnotations bare;
  annotateFeature(rangeFeature("disulfide bond", 3, 8), PtmListMap(), bare, true, true, true, "P1");
  EXPECT_EQ(bare.pending_half_cystines[0].name, "half cystine");
  EXPECT_EQ(bare.pending_half_cystines[0].ptm, nullptr);
}

TEST(Annotations, SequenceVariants)
{
  EfbTest::LogCapture warn(Logger::Channel::Warn);
  auto variant = [](UniProtFeature f, const std::string& v) {
    f.variation = v;
    return f;
  };
  EntryAnnotations a = annotate({variant(positionFeature("sequence variant", 12), "R"),
                                 variant(positionFeature("sequence variant", 12), "RK"),
                                 variant(positionFeature("sequence variant", 13), ""),
                                 variant(positionFeature("sequence variant", 14), "1"),
                                 variant(rangeFeature("sequence variant", 20, 22), "W"),
                                 variant(rangeFeature("sequence variant", 0, 22), "W"),
                                 variant(positionFeature("sequence variant", 0), "W"),
                                 variant(noLocation("sequence variant"), "W")},
                                PtmListMap());
  // The one-letter replacement at 12 is the only simple variant; RK and the empty replacement at
  // 13 become complex, the latter spanning 13-13. Variants at position or range 0 are omitted with
  // a warning.
  ASSERT_EQ(a.variants_simple.size(), 1u);
  EXPECT_EQ(a.variants_simple[0].residue, 'R');
  ASSERT_EQ(a.variants_complex.size(), 4u);
  EXPECT_EQ(a.variants_complex[0].sequence, "RK");
  EXPECT_EQ(a.variants_complex[1].begin, 13);
  EXPECT_EQ(a.variants_complex[1].end, 13);
  EXPECT_EQ(a.variants_complex[3].begin, 20);
  EXPECT_NE(warn.str().find("ExtendedFastaBuilder: P1 sequence variant with unknown range; omitted."), std::string::npos);
  EXPECT_NE(warn.str().find("ExtendedFastaBuilder: P1 sequence variant with unknown position; omitted."),
            std::string::npos);
}

TEST(Annotations, SortingAndBondOnlyNumbering)
{
  const PtmListMap ptm = testPtmList();
  EntryAnnotations a = annotate({rangeFeature("disulfide bond", 30, 5), positionFeature("modified residue", 30, "Phosphoserine"),
                                 positionFeature("modified residue", 0, "Phosphoserine"), rangeFeature("disulfide bond", 8, 12)},
                                ptm);
  // Forty cysteines, so every position up to 40 fits.
  finalizeAnnotations(AnnotationOptions{}, a, std::string(40, 'C'), "P1");
  EXPECT_TRUE(a.pending_mod_res.empty());
  EXPECT_TRUE(a.pending_half_cystines.empty());
  ASSERT_EQ(a.mod_res.size(), 6u);
  // Sorted by position with the unknown position 0 last; at 30 the modified residue comes before
  // the half-cystine.
  const std::vector<std::int32_t> positions{5, 8, 12, 30, 30, 0};
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(a.mod_res[i].position, positions[i]) << i;
  EXPECT_FALSE(a.mod_res[3].half_cystine); // the modified residue comes before the half-cystine at 30
  EXPECT_TRUE(a.mod_res[4].half_cystine);
  // The reversed bond keeps its orientation: first is the end at 30.
  EXPECT_EQ(a.disulfide_bonds[0].first, 4u);
  EXPECT_EQ(a.disulfide_bonds[0].second, 0u);
  // K = 2 bonds: ends 0,1 and 2,3; bonds 4 and 5; everything else -1.
  EXPECT_EQ(a.mod_res[4].id, 0);
  EXPECT_EQ(a.mod_res[0].id, 1);
  EXPECT_EQ(a.mod_res[1].id, 2);
  EXPECT_EQ(a.mod_res[2].id, 3);
  EXPECT_EQ(a.disulfide_bonds[0].id, 4);
  EXPECT_EQ(a.disulfide_bonds[1].id, 5);
  // The phosphoserines at 30 and at 0 are not bond ends, so they get no number.
  EXPECT_EQ(a.mod_res[3].id, -1);
  EXPECT_TRUE(hasAnnotationIdentifiers(a));
  // positionText shows the unknown position 0 as "?".
  EXPECT_EQ(positionText(a.mod_res[5].position), "?");
}

TEST(Annotations, BondBeyondTheSequenceLosesConnectivityAndNumbering)
{
  EfbTest::LogCapture warn(Logger::Channel::Warn);
  // 50 exceeds the 40-residue sequence, so the bond loses its connectivity and its id; both
  // half-cystines stay in mod_res, and with no id left hasAnnotationIdentifiers is false.
  EntryAnnotations a = annotate({rangeFeature("disulfide bond", 3, 50)}, testPtmList());
  finalizeAnnotations(AnnotationOptions{}, a, std::string(40, 'C'), "P1");
  EXPECT_FALSE(a.disulfide_bonds[0].connected);
  EXPECT_EQ(a.disulfide_bonds[0].id, -1);
  EXPECT_EQ(a.mod_res.size(), 2u);
  EXPECT_FALSE(hasAnnotationIdentifiers(a));
  const std::string expected = "ExtendedFastaBuilder: P1 disulfide bond 3-50 exceeds sequence length 40; connectivity omitted.";
  const std::string text = warn.str();
  EXPECT_NE(text.find(expected), std::string::npos);
  // Equal first and last matches mean the warning appears exactly once.
  EXPECT_EQ(text.find(expected), text.rfind(expected)); // reported once
}

TEST(Annotations, GlobalIdentifiersFollowTheTagOrder)
{
  const PtmListMap ptm = testPtmList();
  auto variant = [](UniProtFeature f, const std::string& v) {
    f.variation = v;
    return f;
  };
  EntryAnnotations a = annotate(
      {
          rangeFeature("disulfide bond", 2, 9),
          positionFeature("modified residue", 4, "N-acetylalanine"),   // Unimod only
          positionFeature("modified residue", 3, "Phosphoserine"),     // PSI-MOD
          positionFeature("glycosylation site", 0, "N-linked"),        // no accession, unknown position
          positionFeature("modified residue", 99, "Phosphoserine"),    // beyond the sequence
          variant(positionFeature("sequence variant", 5), "K"),
          variant(rangeFeature("sequence variant", 6, 6), "W"),
          variant(rangeFeature("sequence variant", 6, 8), "WW"),
          rangeFeature("chain", 1, 20),
          rangeFeature("propeptide", 15, 30),
      },
      ptm);
  AnnotationOptions options;
  options.annotation_identifiers = true;
  // Ids follow groups: PSI-MOD residues in position order (2, 3, 9; 99 lies past the 20 residues),
  // then the Unimod-only residue at 4, then the one without an accession, then simple variants,
  // complex variants, processed regions and bonds.
  finalizeAnnotations(options, a, std::string(20, 'A'), "P1");
  // mod_res sorted: 2(hc) 3(psi) 4(unimod) 9(hc) 99(psi) 0(glyco)
  EXPECT_EQ(a.mod_res[0].id, 0); // half-cystine carries the PSI-MOD accession
  EXPECT_EQ(a.mod_res[1].id, 1);
  EXPECT_EQ(a.mod_res[3].id, 2);
  EXPECT_EQ(a.mod_res[4].id, -1); // position 99 does not fit
  EXPECT_EQ(a.mod_res[2].id, 3);  // Unimod group
  EXPECT_EQ(a.mod_res[5].id, 4);  // no accession, position 0 fits
  EXPECT_EQ(a.variants_simple[0].id, 5);
  EXPECT_EQ(a.variants_complex[0].id, 6); // single-residue complex variant with the simple ones
  EXPECT_EQ(a.variants_complex[1].id, 7);
  EXPECT_EQ(a.processed[0].id, 8);
  EXPECT_EQ(a.processed[1].id, -1); // 15-30 leaves the sequence
  EXPECT_EQ(a.disulfide_bonds[0].id, 9);
}

TEST(Annotations, CleanDescription)
{
  // The "(Microbial infection) " prefix and everything from the semicolon on are removed;
  // surrounding spaces are kept, and a prefix not followed by a space stays.
  EXPECT_EQ(cleanFeatureDescription("(Microbial infection) Phosphoserine; by host"), "Phosphoserine");
  EXPECT_EQ(cleanFeatureDescription(" Phosphoserine ;x"), " Phosphoserine ");
  EXPECT_EQ(cleanFeatureDescription("(Microbial infection)Phosphoserine"), "(Microbial infection)Phosphoserine");
}
