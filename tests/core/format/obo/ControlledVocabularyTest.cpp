/*
 * Tests OBO loading into ControlledVocabulary. A tiny hand-written file covers units, value types,
 * obsolete namesakes, is_a ancestry, the Typedef stanza and unknown ids. The shared PSI-MS
 * ontology, when present, is checked for known terms and relations.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/obo/ControlledVocabulary.h>

#include "TestSupport.h"

using namespace Zelvor;

TEST(ControlledVocabulary, ReadsTermsRelationsAndObsoleteNames)
{
  ZelvorTest::ScratchDir dir;
  const auto path = dir / "tiny.obo";
  ZelvorTest::writeFile(path, "format-version: 1.2\n\n"
                              "[Term]\nid: X:1\nname: root\n\n"
                              "[Term]\nid: X:2\nname: child\nis_a: X:1 ! root\n"
                              "relationship: has_units UO:0000010 ! second\nxref: value-type:xsd\\:double \"The allowed value-type for this CV term.\"\n\n"
                              "[Term]\nid: X:3\nname: child\nis_obsolete: true\nis_a: X:2\n\n"
                              "[Typedef]\nid: part_of\nname: part_of\n");
  ControlledVocabulary cv;
  cv.loadFromOBO("X", path.string());
  // The Typedef stanza is not counted, so three terms remain; the escaped "\\:" in the value-type
  // xref comes back as a plain colon.
  EXPECT_EQ(cv.size(), 3u);
  EXPECT_EQ(cv.getTerm("X:2").units, std::set<std::string>{"UO:0000010"});
  EXPECT_EQ(cv.getTerm("X:2").value_type, "xsd:double");
  // Two terms share the name "child"; the lookup returns the non-obsolete X:2 over the obsolete
  // X:3.
  EXPECT_EQ(cv.findTermByName("child")->id, "X:2"); // the obsolete namesake loses
  // is_a is followed transitively (X:3 to X:2 to X:1), but a term is not its own child.
  EXPECT_TRUE(cv.isChildOf("X:3", "X:1"));
  EXPECT_FALSE(cv.isChildOf("X:1", "X:1"));
  EXPECT_EQ(cv.findTerm("X:9"), nullptr);
  EXPECT_THROW(cv.getTerm("X:9"), Exception::ElementNotFound);
  EXPECT_THROW(cv.loadFromOBO("X", (dir / "missing.obo").string()), Exception::FileNotFound);
}

TEST(ControlledVocabulary, PsiMsOntology)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "ontologies/psi-ms.obo");
  ControlledVocabulary cv;
  cv.loadFromOBO("MS", path.string());
  EXPECT_GT(cv.size(), 3000u);
  EXPECT_EQ(cv.getTerm("MS:1000016").name, "scan start time");
  EXPECT_TRUE(cv.getTerm("MS:1000016").units.count("UO:0000031"));
  EXPECT_TRUE(cv.isChildOf("MS:1003005", "MS:1000031")); // timsTOF Pro is an instrument model
  EXPECT_TRUE(cv.isChildOf("MS:1003006", "MS:1002893")); // an ion mobility array
  EXPECT_EQ(cv.findTermByName("total ion current")->id, "MS:1000285");
}
