/*
 * Tests the UniProt XML reader by writing an XML text to a scratch directory, loading it through
 * UniProtXMLFile::load with a callback that collects each entry, and checking which fields are
 * kept. The first entry in the inline document repeats and reorders elements so that each
 * expectation pins one rule: which of several values is kept, which nested elements are ignored,
 * and how sequence text is cleaned. A second test reads a gzip copy and checks that parser errors,
 * absent files and exceptions thrown by the callback reach the caller. A third test checks
 * position parsing on its own.
 */
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <gtest/gtest.h>

#include <TestSupport.h>

#include <zelvor/base/Exception.h>

#include <vector>

using namespace Zelvor;

namespace
{
  // Collects every entry in the order the reader hands them to the callback; each entry is moved
  // into the vector.
  std::vector<UniProtEntry> load(const std::string& path)
  {
    std::vector<UniProtEntry> entries;
    UniProtXMLFile().load(path, [&](UniProtEntry&& e) { entries.push_back(std::move(e)); });
    return entries;
  }

  // One entry touching every rule of the reader, then a second minimal entry.
  const char* kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<uniprot xmlns="http://uniprot.org/uniprot">
<dbReference type="NCBI Taxonomy" id="1"/>
<entry dataset="Swiss-Prot" version="42">
  <accession>P12345</accession>
  <accession>Q99999</accession>
  <name>TEST_HUMAN</name>
  <protein>
    <alternativeName><fullName>Alternative</fullName></alternativeName>
    <recommendedName><fullName>Protein &#x1F600; caf&#xE9;</fullName></recommendedName>
    <recommendedName><fullName>Second</fullName></recommendedName>
    <name>nested name</name>
  </protein>
  <gene><name type="synonym">SYN</name><name type="primary">GENE1</name><name type="primary">GENE2</name></gene>
  <organism>
    <name type="common">Human</name><name type="scientific">Homo sapiens</name>
    <dbReference type="NCBI Taxonomy" id="9606"/>
  </organism>
  <dbReference type="NCBI Taxonomy" id="7777"/>
  <comment type="function"><text>ignored</text></comment>
  <comment type="alternative products">
    <event type="alternative splicing"/>
    <isoform><id>P12345-1</id><id>X-1</id><name>1</name><name>one</name><sequence type="displayed"/></isoform>
    <isoform><id>P12345-2</id><name>2</name><sequence type="described" ref="VSP_1 VSP_2"/></isoform>
  </comment>
  <proteinExistence type="evidence at protein level"/>
  <feature type="modified residue" description="Phosphoserine" id="">
    <location><position position="7"/></location>
  </feature>
  <feature type="splice variant" id="VSP_1" description="In isoform 2.">
    <location sequence="P12345-3"><begin/><end position="12"/></location>
    <original>AB</original><original>
      CD
      E</original>
    <variation>X</variation><variation>Y</variation>
  </feature>
  <sequence version="3">not read: no length</sequence>
  <sequence length="12" version="5">
    MKT AYIAK
    QRQ&#13;
  </sequence>
</entry>
<entry dataset="TrEMBL" version="1"><accession>A0A000</accession><sequence length="2" version="1">MA</sequence></entry>
</uniprot>
)";
} // namespace

TEST(UniProtXMLReader, KeepsExactlyTheFieldsThePeffNeeds)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "in.xml", kFixture);
  const auto entries = load((dir / "in.xml").string());
  ASSERT_EQ(entries.size(), 2u);
  const UniProtEntry& e = entries[0];
  EXPECT_EQ(e.dataset, "Swiss-Prot");
  EXPECT_EQ(e.entry_version, "42");
  // The first accession becomes the primary one and the rest go to secondary_accessions.
  EXPECT_EQ(e.accession, "P12345");
  EXPECT_EQ(e.secondary_accessions, std::vector<std::string>{"Q99999"});
  EXPECT_EQ(e.entry_name, "TEST_HUMAN");
  // The first recommendedName is kept, not the alternativeName before it nor the second
  // recommendedName after it, and character references are stored as UTF-8.
  EXPECT_EQ(e.recommended_name, "Protein \xF0\x9F\x98\x80 caf\xC3\xA9"); // four-byte UTF-8 outside the BMP
  // Synonym names are skipped and the first name of type primary is kept, so GENE2 is dropped.
  EXPECT_EQ(e.gene_name, "GENE1");
  // Only the scientific organism name is taken, not the common one.
  EXPECT_EQ(e.organism_name, "Homo sapiens");
  // The id comes from the dbReference inside organism; the one before the entry (1) and the one
  // directly in the entry (7777) are ignored.
  EXPECT_EQ(e.taxonomy_id, "9606");
  EXPECT_EQ(e.protein_existence, "evidence at protein level");
  // The sequence element without a length attribute leaves no trace; the version and the residues
  // come from the one with length 12.
  EXPECT_EQ(e.sequence_version, "5");
  // Spaces, line breaks and the carriage-return reference are stripped from the residues, leaving
  // eleven letters even though the length attribute says 12.
  EXPECT_EQ(e.sequence, "MKTAYIAKQRQ");

  // The function comment and the splicing event add no feature; each feature element gives one.
  ASSERT_EQ(e.features.size(), 2u);
  const UniProtFeature& mod = e.features[0];
  // A single position element sets has_position and leaves has_range false.
  EXPECT_TRUE(mod.has_position);
  EXPECT_FALSE(mod.has_range);
  EXPECT_EQ(mod.position, 7);
  EXPECT_EQ(mod.description, "Phosphoserine");
  const UniProtFeature& splice = e.features[1];
  EXPECT_EQ(splice.id, "VSP_1");
  // location_sequence comes from the sequence attribute of the location element.
  EXPECT_EQ(splice.location_sequence, "P12345-3");
  EXPECT_TRUE(splice.has_range);
  EXPECT_EQ(splice.begin, 0); // <begin/> without a position: unknown
  EXPECT_EQ(splice.end, 12);
  EXPECT_EQ(splice.original, "CDE"); // last wins; residue texts lose their line breaks
  EXPECT_EQ(splice.variation, "X"); // first wins

  // Each isoform keeps its first id and its first name, so X-1 and "one" are dropped.
  ASSERT_EQ(e.isoforms.size(), 2u);
  EXPECT_EQ(e.isoforms[0].id, "P12345-1");
  EXPECT_EQ(e.isoforms[0].name, "1");
  EXPECT_EQ(e.isoforms[0].sequence_type, "displayed");
  EXPECT_EQ(e.isoforms[1].sequence_type, "described");
  // For a described isoform the ref attribute is kept as one string, spaces included.
  EXPECT_EQ(e.isoforms[1].sequence_ref, "VSP_1 VSP_2");

  // The minimal second entry shows that nothing from the first entry carries over.
  EXPECT_EQ(entries[1].dataset, "TrEMBL");
  EXPECT_EQ(entries[1].accession, "A0A000");
  EXPECT_TRUE(entries[1].recommended_name.empty());
  EXPECT_TRUE(entries[1].features.empty());
}

TEST(UniProtXMLReader, ReadsGzipAndPassesParserAndCallbackFailuresThrough)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "in.xml", kFixture);
  // The -k flag keeps in.xml for the callback test below; load is given the .gz path with no other
  // hint that the file is compressed.
  const auto gz = ZelvorTest::run({"/bin/gzip", "-k", (dir / "in.xml").string()});
  ASSERT_EQ(gz.exit_code, 0) << gz.err;
  const auto entries = load((dir / "in.xml.gz").string());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].sequence, "MKTAYIAKQRQ");

  // The entry element is never closed before uniprot ends, so the document is malformed.
  ZelvorTest::writeFile(dir / "broken.xml", "<uniprot><entry><accession>P1</accession></uniprot>");
  EXPECT_THROW(load((dir / "broken.xml").string()), Exception::ParseError);
  EXPECT_THROW(load((dir / "missing.xml").string()), Exception::FileNotFound);

  struct Stop
  {
  };
  // A type the reader knows nothing about, thrown from the callback, must arrive unchanged rather
  // than wrapped or swallowed.
  EXPECT_THROW(UniProtXMLFile().load((dir / "in.xml").string(), [](UniProtEntry&&) { throw Stop(); }), Stop);
}

TEST(UniProtXMLReader, PositionParsing)
{
  // Plain positive decimals parse, and leading spaces are accepted; empty text, a sign, trailing
  // letters, a value beyond int32_t and zero all give 0.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"7", 7}, {"  12", 12}, {"", 0}, {"-3", 0}, {"5a", 0}, {"99999999999", 0}, {"0", 0}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseUniProtPosition(text), expected) << text;
}
