#include <zelvor/format/mzml/MzMLArrayTextCut.h>

#include <gtest/gtest.h>

using namespace Zelvor::Internal;

// Texts are cut only where every <binary> element of the part is certain; character references
// stay for the parser; other markup that may hide or rename a <binary> tag leaves the part whole.
TEST(MzMLArrayTextCut, CutsOnlyPlainArrayTexts)
{
  struct Case
  {
    std::string part;
    bool cut;
    std::string document;                         // between "P" and "S"
    std::vector<std::optional<std::string>> texts;
  };
  const std::vector<Case> cases{
    {"<a><binaryDataArrayList><binaryDataArray x=\"1\"><binary>QUJD\nRA==</binary></binaryDataArray>"
     "<binaryDataArray><binary></binary></binaryDataArray></binaryDataArrayList></a>",
     true,
     "<a><binaryDataArrayList><binaryDataArray x=\"1\"><binary></binary></binaryDataArray>"
     "<binaryDataArray><binary></binary></binaryDataArray></binaryDataArrayList></a>",
     {"QUJD\nRA==", ""}},
    {"<binary>QU&#74;D</binary><binary>QUJD</binary>", true, "<binary>QU&#74;D</binary><binary></binary>",
     {std::nullopt, "QUJD"}},
    {"<!-- <binary>QUJD</binary> --><binary>QUJD</binary>", false, "", {}},
    {"<binary><![CDATA[QUJD]]></binary>", false, "", {}},
    {"<?pi x?><binary>QUJD</binary>", false, "", {}},
    {"<x:binary>QUJD</x:binary>", false, "", {}},
    {"<binary id=\"1\">QUJD</binary>", false, "", {}},
    {"<binary/><binary>QUJD</binary>", false, "", {}},
    {"<binary>QUJD<b/></binary>", false, "", {}},
    {"<binary>QUJD", false, "", {}},
    {"<spectrum/>", true, "<spectrum/>", {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.part);
    const MzMLArrayTextCut cut = MzMLArrayTextCut::of("P", c.part, "S");
    EXPECT_EQ(cut.cut, c.cut);
    EXPECT_EQ(cut.document, "P" + (c.cut ? c.document : c.part) + "S");
    ASSERT_EQ(cut.texts.size(), c.texts.size());
    for (std::size_t i = 0; i < c.texts.size(); ++i)
    {
      ASSERT_EQ(cut.texts[i].has_value(), c.texts[i].has_value()) << i;
      if (c.texts[i]) EXPECT_EQ(std::string(*cut.texts[i]), *c.texts[i]) << i;
    }
  }
}
