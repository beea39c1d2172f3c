/*
 * Tests the PEFF text writers: value escaping and ASCII transliteration, protein existence codes,
 * the header block, canonical and isoform entry lines, and annotation tags with their bounds
 * checks and warnings. Each writer appends to a std::ostream, so the tests compare whole strings
 * built in std::ostringstream.
 */
#include <zelvor/format/peff/PeffWriter.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Zelvor;

TEST(PeffText, EscapingAndTransliteration)
{
  // Parentheses are escaped only when unmatched, '|' and '\' are escaped and '=' is kept;
  // non-ASCII sequences are transliterated where a mapping exists, otherwise they become one '?',
  // as do truncated, overlong and four-byte sequences, and a broken sequence does not swallow the
  // ASCII byte after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Protein (fragment) kinase", "Protein (fragment) kinase"},
      {"Protein (fragment kinase", "Protein \\(fragment kinase"},
      {"a) b (c) d", "a\\) b (c) d"},
      {"x|y\\z", "x\\|y\\\\z"},
      {"caf\xC3\xA9 \xC5\x81\xC3\xB3""d\xC5\xBA \xC3\x9F \xC3\x86", "cafe Lodz ss AE"},
      {"\xCE\xB1-helix \xC3\x97 \xC3\xB7", "?-helix ? ?"},
      {"truncated \xC3", "truncated ?"},
      {"bad \xC3(", "bad ?\\("},
      {"\xF0\x9F\x98\x80!", "?!"},
      {"overlong \xC0\x81", "overlong ?"},
      {"a=b", "a=b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapePeffValue(in), out) << in;
  EXPECT_EQ(transliterateToAscii("\xC4\xB0\xC5\x9E\xC3\xA7\xC4\xB1\xC5\xBF\xC5\x89"), "IScisn");
}

TEST(PeffText, ProteinExistence)
{
  // Only these five exact texts give levels 1 to 5; matching is case-sensitive and anything else
  // gives an empty string.
  EXPECT_EQ(proteinExistenceLevel("evidence at protein level"), "1");
  EXPECT_EQ(proteinExistenceLevel("evidence at transcript level"), "2");
  EXPECT_EQ(proteinExistenceLevel("inferred from homology"), "3");
  EXPECT_EQ(proteinExistenceLevel("predicted"), "4");
  EXPECT_EQ(proteinExistenceLevel("uncertain"), "5");
  EXPECT_EQ(proteinExistenceLevel("Uncertain"), "");
  EXPECT_EQ(proteinExistenceLevel(""), "");
}

TEST(PeffText, HeaderBlock)
{
  // The two empty strings write no line, while Decoy=false and SequenceType=AA are written anyway;
  // the block ends with '# //'.
  PeffHeaderBlock block{"UniProtKB", "sp", "", "https://www.uniprot.org", "2024_01", "", 7, false};
  std::ostringstream os;
  writeHeaderBlock(os, block);
  EXPECT_EQ(os.str(), "# DbName=UniProtKB\n# Prefix=sp\n# Decoy=false\n# DbSource=https://www.uniprot.org\n"
                      "# DbVersion=2024_01\n# NumberOfEntries=7\n# SequenceType=AA\n# //\n");
  // With the flag set, HasAnnotationIdentifiers=true goes right after SequenceType, before the
  // terminator.
  block.has_annotation_identifiers = true;
  std::ostringstream with_ids;
  writeHeaderBlock(with_ids, block);
  EXPECT_NE(with_ids.str().find("# SequenceType=AA\n# HasAnnotationIdentifiers=true\n# //\n"), std::string::npos);
}

TEST(PeffText, CanonicalAndIsoformEntries)
{
  ConvertedEntry c;
  c.entry.accession = "P1";
  c.entry.secondary_accessions = {"Q1", "Q2"};
  c.entry.recommended_name = "Kinase (fragment";
  c.entry.gene_name = "G\xC3\xA9N";
  c.entry.taxonomy_id = "9606";
  c.entry.organism_name = "Homo sapiens";
  c.entry.sequence_version = "2";
  c.entry.entry_version = "5";
  c.entry.protein_existence = "predicted";
  c.entry.entry_name = "KIN_HUMAN";
  c.entry.sequence = std::string(60, 'A') + "C";
  OboNameMap psimod, unimod;
  OboFallbackTracker tracker;
  std::ostringstream os;
  // The unmatched '(' in the name is escaped, the gene name is transliterated, 'predicted' becomes
  // PE=4, each secondary accession gets its own parentheses, and the 61 residues wrap after 60.
  writeCanonicalEntry(os, c, c.annotations, "sp", psimod, unimod, tracker, true, true, true);
  EXPECT_EQ(os.str(), ">sp:P1 \\PName=(Kinase \\(fragment) \\GName=GeN \\NcbiTaxId=9606 \\TaxName=Homo sapiens \\Length=61 "
                      "\\SV=2 \\EV=5 \\PE=4 \\ID=KIN_HUMAN \\AltAC=(Q1)(Q2)\n" +
                          std::string(60, 'A') + "\nC\n");

  IsoformEntry iso{"P1-2", "", std::string(120, 'M'), {}};
  std::ostringstream iso_os;
  // An isoform with an empty name is called 'Isoform <accession> of <canonical name>'; it keeps
  // the gene, taxonomy and ID tags but has no SV, EV, PE or AltAC, and its 120 residues give two
  // lines of 60.
  writeIsoformEntry(iso_os, c, iso, "sp", psimod, unimod, tracker, true, true, true);
  EXPECT_EQ(iso_os.str(), ">sp:P1-2 \\PName=(Isoform P1-2 of Kinase \\(fragment) \\GName=GeN \\NcbiTaxId=9606 "
                          "\\TaxName=Homo sapiens \\Length=120 \\ID=KIN_HUMAN\n" +
                              std::string(60, 'M') + "\n" + std::string(60, 'M') + "\n");

  ConvertedEntry bare;
  bare.entry.accession = "X1";
  bare.entry.protein_existence = "evidence at some level";
  IsoformEntry named{"X1-2", "Beta", "MK", {}};
  std::ostringstream bare_os;
  // Empty fields write no tag, an unrecognised existence text writes no PE, and an empty sequence
  // writes no sequence line; the named isoform without a canonical name becomes 'Isoform Beta'.
  writeCanonicalEntry(bare_os, bare, bare.annotations, "tr", psimod, unimod, tracker, true, true, true);
  writeIsoformEntry(bare_os, bare, named, "tr", psimod, unimod, tracker, true, true, true);
  EXPECT_EQ(bare_os.str(), ">tr:X1\n>tr:X1-2 \\PName=(Isoform Beta) \\Length=2\nMK\n");
}

TEST(PeffText, AnnotationTags)
{
  PtmListEntry psi{"Phosphoserine", "", "MOD:00046", "21", {}};
  PtmListEntry uni{"N-acetylalanine", "", "", "1", {}};
  EntryAnnotations a;
  auto item = [](std::int32_t pos, const PtmListEntry* ptm, const std::string& name, std::int32_t id = -1) {
    ModResItem m;
    m.position = pos;
    m.ptm = ptm;
    m.name = name;
    m.id = id;
    return m;
  };
  // Entries with a PSI-MOD accession go to ModResPsi with the OBO name, entries with only a Unimod
  // accession to ModResUnimod, and an item with no entry to ModRes with '?' for position 0, an
  // empty accession and its name escaped; an id of 0 or more is written as 'id:' before the
  // position.
  a.mod_res = {item(3, &psi, "Phosphoserine"), item(1, &uni, "N-acetylalanine"), item(0, nullptr, "N-linked|x"),
               item(11, &psi, "Phosphoserine"), item(10, &psi, "Phosphoserine", 7)};
  a.variants_simple = {{4, 'K', -1}, {0, 'K', -1}, {12, 'R', -1}};
  // Variants, ranges and bonds that start at 0 are left out silently, those past length 10 are
  // left out with a warning, and a position equal to the length is kept; the one-residue change
  // (5, 5, W) is written under VariantSimple.
  a.variants_complex = {{5, 5, "W", -1}, {6, 7, "", -1}, {8, 8, "1", 3}, {9, 12, "AA", -1}, {0, 3, "A", -1}};
  a.processed = {{1, 10, "PEFF:0001020", "mature protein", -1}, {2, 11, "PEFF:0001034", "propeptide", -1}};
  a.disulfide_bonds = {{4, 1, true, 9}, {0, 1, true, -1}};
  OboNameMap psimod{{"MOD:00046", "O-phospho-L-serine"}};
  OboNameMap unimod;
  OboFallbackTracker tracker;
  ZelvorTest::LogCapture warn(Logger::Channel::Warn);
  std::ostringstream os;
  writeAnnotationTags(os, "P1-2", 10, a, psimod, unimod, tracker, true, true, true);
  EXPECT_EQ(os.str(), " \\ModResPsi=(3|MOD:00046|O-phospho-L-serine)(7:10|MOD:00046|O-phospho-L-serine)"
                      " \\ModResUnimod=(1|UNIMOD:1|N-acetylalanine)"
                      " \\ModRes=(?||N-linked\\|x)"
                      " \\VariantSimple=(4|K)(5|W)"
                      " \\VariantComplex=(6|7|)(3:8|8|1)"
                      " \\Processed=(1|10|PEFF:0001020|mature protein)"
                      " \\DisulfideBond=(9:7,4294967295)");
  EXPECT_EQ(tracker.fallback_count, 1u); // UNIMOD:1 has no OBO name
  const std::string w = warn.str();
  EXPECT_NE(w.find("ExtendedFastaBuilder: P1-2 ModResPsi position 11 exceeds sequence length 10; omitted."), std::string::npos);
  EXPECT_NE(w.find("ExtendedFastaBuilder: P1-2 VariantSimple position 12 exceeds sequence length 10; omitted."),
            std::string::npos);
  EXPECT_NE(w.find("ExtendedFastaBuilder: P1-2 VariantComplex 9-12 is out of bounds (length 10); omitted."),
            std::string::npos);
  EXPECT_NE(w.find("ExtendedFastaBuilder: P1-2 Processed 2-11 is out of bounds (length 10); omitted."), std::string::npos);

  std::ostringstream none;
  writeAnnotationTags(none, "P1", 10, a, psimod, unimod, tracker, false, false, false);
  EXPECT_EQ(none.str(), "");
  std::ostringstream empty;
  writeAnnotationTags(empty, "P1", 10, EntryAnnotations{}, psimod, unimod, tracker, true, true, true);
  EXPECT_EQ(empty.str(), "");
}
