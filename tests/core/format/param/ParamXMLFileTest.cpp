/*
 * Checks ParamXMLFile, which writes a Param tree as PARAMETERS XML and reads it back.
 * awkwardTree() gathers every value kind, restriction shape, tag combination and section
 * description, plus hostile text, into one tree. The tests round-trip that tree exactly and
 * validate it against the shared XSD, then search the written text for exact attribute strings.
 * They also read an older hand-written file. Broken files must throw a ParseError naming the file
 * and leave the target tree untouched.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/format/param/ParamXMLFile.h>

#include "TestSupport.h"

#include <ParamTestHelpers.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Zelvor;

namespace
{
  using ZelvorTest::keysOf;

  // Every value kind, awkward texts and numbers, tags, restrictions and sections.
  Param awkwardTree()
  {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Mixes XML-special characters, both quote kinds, a tab, CR LF, leading and trailing blanks
    // and escaped high bytes. This tests attribute escaping and whitespace preservation at once,
    // since the string is used as a value, a description and a list element.
    const std::string awkward = "say \"hi\" & <bye> 'now'\n\tnext line\r\n  \xC3\xA9\xF0\x9D\x84\x9E  ";
    Param p;
    p.setValue("root_text", awkward, awkward, {"advanced"});
    p.setValue("Tool:version", "1.2.3", "Version of the tool that generated this parameters file.", {"advanced"});
    p.setValue("Tool:1:in", "in put.mzML", "input", {"required", "input file"});
    p.setValidStrings("Tool:1:in", {"*.mzML", "*.mzXML"});
    p.setValue("Tool:1:out", "", "output", {"output file"});
    // The 'output prefix' tag makes the writer use type output-prefix, while outdir, tagged
    // 'output dir', is still written as type string.
    p.setValue("Tool:1:prefix", "p_", "prefix", {"output prefix", "skipexists"});
    p.setValue("Tool:1:outdir", "dir", "directory", {"output dir"});
    p.setValue("Tool:1:empty_text", "", "");
    // flag, with valid strings true and false, is written as type bool. reverse_flag lists the
    // same strings in the other order.
    p.setValue("Tool:1:flag", "false", "a flag");
    p.setValidStrings("Tool:1:flag", {"true", "false"});
    p.setValue("Tool:1:reverse_flag", "true", "not a flag for the framework");
    p.setValidStrings("Tool:1:reverse_flag", {"false", "true"});
    p.setValue("Tool:1:choice", "b", "choice");
    p.setValidStrings("Tool:1:choice", {"a", "b", "c d"});
    p.setValue("Tool:1:int", -7, "int");
    // A minimum alone is written as restrictions "-10:", and a maximum alone, on int_max_only, as
    // ":5".
    p.setMinInt("Tool:1:int", -10);
    p.setValue("Tool:1:int_max_only", 3, "");
    p.setMaxInt("Tool:1:int_max_only", 5);
    // This value is 2^53 + 1, which a double cannot hold, so the exact round trip and type
    // comparison show integers never pass through floating point.
    p.setValue("Tool:1:big_int", std::int64_t{9007199254740993}, "beyond double precision");
    p.setValue("Tool:1:nan", nan, "nan");
    p.setValue("Tool:1:inf", inf, "");
    p.setValue("Tool:1:minus_inf", -inf, "");
    p.setValue("Tool:1:max", std::numeric_limits<double>::max(), "");
    p.setMinFloat("Tool:1:max", -1.5);
    p.setMaxFloat("Tool:1:max", std::numeric_limits<double>::max());
    p.setValue("Tool:1:lowest", std::numeric_limits<double>::lowest(), "");
    p.setValue("Tool:1:tiny", std::numeric_limits<double>::denorm_min(), "");
    p.setValue("Tool:1:tenth", 0.1, "");
    p.setMaxFloat("Tool:1:tenth", 0.5);
    p.setValue("Tool:1:texts", std::vector<std::string>{awkward, "", "b,c"}, "text list", {"input file"});
    p.setValue("Tool:1:no_texts", std::vector<std::string>{}, "");
    p.setValue("Tool:1:modes", std::vector<std::string>{"x"}, "");
    p.setValidStrings("Tool:1:modes", {"x", "y"});
    p.setValue("Tool:1:ints", std::vector<long long>{1, -2, std::numeric_limits<std::int64_t>::max()}, "");
    p.setMinInt("Tool:1:ints", -5);
    p.setMaxInt("Tool:1:ints", std::numeric_limits<int>::max() - 1);
    p.setValue("Tool:1:no_ints", std::vector<int>{}, "");
    // The list mixes NaN and both infinities with a tiny normal number, and the empty lists below
    // test how lists without elements are written.
    p.setValue("Tool:1:doubles", std::vector<double>{nan, inf, -inf, 1e-300, 2.5}, "");
    p.setValue("Tool:1:no_doubles", std::vector<double>{}, "");
    p.setValue("Tool:1:algorithm:deep:value", 1, "deep");
    p.setValue("Tool:1:algorithm:first", "x", "");
    p.setSectionDescription("Tool", "Tool description with \"quotes\" & <angles>");
    p.setSectionDescription("Tool:1", "Instance '1' section for 'Tool'");
    p.setSectionDescription("Tool:1:algorithm", "multi\nline");
    // empty_section holds no entries. Its description alone must make it survive loading, which
    // hasSection checks.
    p.setSectionDescription("Tool:1:empty_section", "kept although empty");
    return p;
  }
} // namespace

TEST(ParamXMLFile, RoundTripIsExact)
{
  ZelvorTest::ScratchDir dir;
  const Param original = awkwardTree();
  const std::string path = (dir / "params.ini").string();
  ParamXMLFile file;
  file.store(path, original);

  Param loaded;
  file.load(path, loaded);
  // Equality alone is not relied on: the loop also compares each entry's tag order and stored
  // value type. For example, big_int must come back as an integer type.
  EXPECT_EQ(loaded, original);
  EXPECT_EQ(keysOf(loaded), keysOf(original));
  for (auto it = original.begin(); it != original.end(); ++it)
  {
    const auto& back = loaded.getEntry(it.getName());
    EXPECT_EQ(back.tags, it->tags) << it.getName(); // tag order too
    EXPECT_EQ(back.value.valueType(), it->value.valueType()) << it.getName();
  }
  EXPECT_TRUE(loaded.hasSection("Tool:1:empty_section"));

  // Writing the loaded tree again gives the same bytes; no temporary is left behind.
  file.store((dir / "again.ini").string(), loaded);
  EXPECT_EQ(ZelvorTest::readFile(dir / "again.ini"), ZelvorTest::readFile(path));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : ZelvorTest::fs::directory_iterator(dir.path()))
  {
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST(ParamXMLFile, WrittenFileFollowsTheSchema)
{
  ZELVOR_REQUIRE_SHARED_DATA(xsd, "ctd/Param_1_7_0.xsd");
  ZelvorTest::ScratchDir dir;
  ParamXMLFile().store((dir / "params.ini").string(), awkwardTree());
  // An external Python script validates the file against the schema. A nonzero exit fails the test
  // and prints the script's output.
  const auto result = ZelvorTest::runPythonCheck("validate_xsd.py", {xsd.string(), (dir / "params.ini").string()});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

TEST(ParamXMLFile, TypesAndRestrictionsAsWritten)
{
  ParamXMLFile file;
  std::ostringstream os;
  file.writeXMLToStream(&os, awkwardTree());
  const std::string xml = os.str();
  // Each fragment is searched verbatim, so attribute order, spacing, the fixed version, escaping
  // of the newline in a description and the shortest round-trip form of the largest double are all
  // part of the check.
  for (const char* expected : {
         "<PARAMETERS version=\"1.7.0\">",
         "<ITEM name=\"flag\" value=\"false\" type=\"bool\"",
         "<ITEM name=\"in\" value=\"in put.mzML\" type=\"input-file\" description=\"input\" required=\"true\" "
         "advanced=\"false\" tags=\"required,input file\" restrictions=\"*.mzML,*.mzXML\" />",
         "type=\"output-prefix\"",
         "<ITEM name=\"outdir\" value=\"dir\" type=\"string\" description=\"directory\" required=\"false\" "
         "advanced=\"false\" tags=\"output dir\" />",
         "<ITEM name=\"int\" value=\"-7\" type=\"int\" description=\"int\" required=\"false\" advanced=\"false\" "
         "restrictions=\"-10:\" />",
         "restrictions=\":5\"",
         "<ITEM name=\"nan\" value=\"nan\" type=\"double\"",
         "value=\"-inf\"",
         "value=\"1.7976931348623157e+308\"",
         "restrictions=\"-1.5:\"",
         "<LISTITEM value=\"b,c\"/>",
         "<NODE name=\"algorithm\" description=\"multi&#xA;line\">",
       })
  {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
  }
}

TEST(ParamXMLFile, ReadsHandWrittenAndOlderFiles)
{
  // The file uses a 1.6.2 header, float instead of double, a value with blanks, a value with a
  // plus sign, supported_formats instead of restrictions, a bool type, no tags attribute and an
  // empty ITEMLIST.
  const std::string xml = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<PARAMETERS version="1.6.2" xsi:noNamespaceSchemaLocation="x.xsd" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <NODE name="T" description="">
    <ITEM name="version" value="0.9" type="string" description="" required="false" advanced="true" />
    <NODE name="1" description="">
      <ITEM name="in" value="" type="input-file" description="" required="true" advanced="false" supported_formats="*.mzML" />
      <ITEM name="rate" value=" 2.5 " type="float" description="r" restrictions="0:" />
      <ITEM name="n" value="+4" type="int" restrictions=":10" />
      <ITEM name="verbose" value="true" type="bool" />
      <ITEMLIST name="list" type="string" description="">
      </ITEMLIST>
    </NODE>
  </NODE>
</PARAMETERS>
)";
  Param p;
  // T:1:n exists before loading with its own description, and the file replaces that whole entry.
  // other is not in the file, so it must stay.
  p.setValue("T:1:n", 1, "kept description? no: the whole entry is replaced");
  p.setValue("other", "stays");
  ParamXMLFile().loadFromString(xml, p, "old.ini");
  EXPECT_EQ(p.getValue("T:version"), ParamValue("0.9"));
  // advanced="true" and required="true" become tags, so the file needs no tags attribute for them.
  EXPECT_EQ(p.getTags("T:version"), (std::vector<std::string>{"advanced"}));
  EXPECT_EQ(p.getTags("T:1:in"), (std::vector<std::string>{"required", "input file"}));
  EXPECT_EQ(p.getEntry("T:1:in").valid_strings, (std::vector<std::string>{"*.mzML"}));
  EXPECT_EQ(p.getValue("T:1:rate"), ParamValue(2.5));
  EXPECT_EQ(p.getEntry("T:1:rate").min_float, 0.0);
  EXPECT_EQ(p.getValue("T:1:n"), ParamValue(4));
  EXPECT_EQ(p.getEntry("T:1:n").max_int, 10);
  // Type bool becomes a string entry whose valid strings are true and false, in that order.
  EXPECT_EQ(p.getEntry("T:1:verbose").valid_strings, (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(p.getValue("T:1:list"), ParamValue(std::vector<std::string>{}));
  EXPECT_EQ(p.getValue("other"), ParamValue("stays"));
}

TEST(ParamXMLFile, BrokenFilesFailWithTheFileName)
{
  ZelvorTest::ScratchDir dir;
  ParamXMLFile file;
  Param p;
  EXPECT_THROW(file.load((dir / "absent.ini").string(), p), Exception::FileNotFound);

  // Each broken file is paired with a fragment its ParseError message must contain besides the
  // file name. The cases are a wrong root, a non-integer int, an out-of-range int, a bad double
  // reported by its full section path, an unknown type, a restriction without a colon, a missing
  // name and an unclosed element.
  const struct
  {
    const char* xml;
    const char* message_part;
  } cases[] = {
    {"<MzML/>", "PARAMETERS"},
    {"<PARAMETERS><ITEM name=\"n\" value=\"4.5\" type=\"int\"/></PARAMETERS>", "'n'"},
    {"<PARAMETERS><ITEM name=\"n\" value=\"99999999999999999999\" type=\"int\"/></PARAMETERS>", "'n'"},
    {"<PARAMETERS><NODE name=\"s\"><ITEM name=\"d\" value=\"x\" type=\"double\"/></NODE></PARAMETERS>", "'s:d'"},
    {"<PARAMETERS><ITEM name=\"n\" value=\"1\" type=\"integer\"/></PARAMETERS>", "integer"},
    {"<PARAMETERS><ITEM name=\"n\" value=\"1\" type=\"int\" restrictions=\"5\"/></PARAMETERS>", "min:max"},
    {"<PARAMETERS><ITEM value=\"1\" type=\"int\"/></PARAMETERS>", "name"},
    {"<PARAMETERS><ITEM name=\"n\" value=\"1\" type=\"int\"></PARAMETERS>", "broken.ini"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.xml);
    ZelvorTest::writeFile(dir / "broken.ini", c.xml);
    // A fresh target holding only keep shows that a failed load leaves no partial entries behind.
    Param target;
    target.setValue("keep", 1);
    try
    {
      file.load((dir / "broken.ini").string(), target);
      ADD_FAILURE() << "no exception";
    }
    catch (const Exception::ParseError& e)
    {
      const std::string message = e.what();
      EXPECT_NE(message.find("broken.ini"), std::string::npos) << message;
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    }
    EXPECT_EQ(keysOf(target), std::vector<std::string>{"keep"}); // nothing half-loaded
  }
  // A path inside a directory that does not exist makes store throw UnableToCreateFile.
  EXPECT_THROW(file.store((dir / "no" / "such" / "dir.ini").string(), p), Exception::UnableToCreateFile);
}
