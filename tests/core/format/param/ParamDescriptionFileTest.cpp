// Tool descriptions (CTD and CWL) of a parameter tree shaped like a tool's defaults,
// checked by independent readers (xmlschema, cwltool) and for the mapping of each kind.
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/format/param/ParamCTDFile.h>
#include <zelvor/format/param/ParamCWLFile.h>
#include <zelvor/format/param/ParamJSONFile.h>
#include <zelvor/format/param/ParamXMLFile.h>
#include <zelvor/format/param/ToolInfo.h>

#include <TestSupport.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

using namespace Zelvor;
using json = nlohmann::json;

namespace
{
  // Every option kind of a tool's default tree, with restrictions, tags, sections and texts
  // that need escaping.
  Param demoDefaults()
  {
    // Keys take the form tool:instance:name. The tags ("input file", "output prefix", "output
    // dir", "advanced") and a valid-strings list of exactly true/false decide which kind each
    // description format gives an item. The texts hold <, >, &, quotes and apostrophes to exercise
    // escaping.
    Param p;
    const std::string t = "DemoTool:1:";
    p.setValue(t + "in", "", "Input <file> & \"more\"", {"required", "input file"});
    p.setValidStrings(t + "in", {"*.mzML", "*.mzXML"});
    p.setValue(t + "out", "", "Output file", {"required", "output file"});
    p.setValidStrings(t + "out", {"*.mzML"});
    p.setValue(t + "in_list", std::vector<std::string>{}, "More inputs", {"input file"});
    p.setValue(t + "out_list", std::vector<std::string>{}, "More outputs", {"output file"});
    p.setValue(t + "out_prefix", "", "Prefix of the report files", {"output prefix"});
    p.setValue(t + "out_dir", "", "Folder of the plots", {"output dir"});
    p.setValue(t + "executable", "searcher", "The search engine", {"advanced", "input file", "is_executable"});
    p.setValue(t + "mode", "fast", "Speed", {});
    p.setValidStrings(t + "mode", {"fast", "slow"});
    p.setValue(t + "threads", 1, "Threads", {});
    p.setMinInt(t + "threads", 1);
    p.setValue(t + "tolerance", 10.5, "Tolerance", {});
    p.setMinFloat(t + "tolerance", 0.0);
    p.setMaxFloat(t + "tolerance", 100.0);
    // A NaN default is written as value="nan" in CTD and gives no default in CWL.
    p.setValue(t + "cutoff", std::numeric_limits<double>::quiet_NaN(), "Unset cutoff", {"advanced"});
    p.setValue(t + "charges", std::vector<int>{2, 3}, "Charges", {});
    p.setMaxInt(t + "charges", 8);
    p.setValue(t + "weights", std::vector<double>{0.5, 1.25}, "Weights", {});
    p.setValue(t + "names", std::vector<std::string>{"a", "b"}, "Names", {});
    p.setValidStrings(t + "names", {"a", "b", "c"});
    p.setValue(t + "force", "false", "Overwrite", {"advanced"});
    p.setValidStrings(t + "force", {"true", "false"});
    p.setValue(t + "algorithm:window", 3, "Window", {});
    p.setValue(t + "algorithm:smooth", "true", "Smooth first", {});
    p.setValidStrings(t + "algorithm:smooth", {"true", "false"});
    p.setValue(t + "algorithm:sub:label", "x<y>'q'", "Label", {});
    // This key lies outside the instance section "DemoTool:1", so CWL leaves it out of the inputs
    // while CTD still writes it as an item.
    p.setValue("DemoTool:version", "1.2.3", "Version of the tool that generated this parameters file.", {"advanced"});
    p.setSectionDescription("DemoTool", "Demonstrates every option kind");
    p.setSectionDescription("DemoTool:1", "Instance '1' section for 'DemoTool'");
    p.setSectionDescription("DemoTool:1:algorithm", "Algorithm settings");
    p.setSectionDescription("DemoTool:1:algorithm:sub", "Nested settings");
    return p;
  }

  ToolInfo demoInfo()
  {
    return ToolInfo{"1.2.3", "DemoTool", "https://example.org/DemoTool.html", "Utilities",
                    "Demonstrates every option kind", {"10.1038/nmeth.3959", "10.1000/xyz123"}};
  }

  // The line of the CTD item named name (items are written one per line).
  std::string itemLine(const std::string& ctd, const std::string& name)
  {
    // Returns the first line holding both name="<name>" and "ITEM", which also matches ITEMLIST
    // lines; a name with no such line gives an empty string, which callers assert against.
    std::istringstream lines(ctd);
    std::string line;
    while (std::getline(lines, line))
    {
      if (line.find("name=\"" + name + "\"") != std::string::npos && line.find("ITEM") != std::string::npos)
      {
        return line;
      }
    }
    return {};
  }

  void expectCWLValid(const std::filesystem::path& file)
  {
    const auto check = ZelvorTest::runPythonCheck("validate_cwl.py", {file.string()});
    // Exit code 3 from the check script means cwltool is missing, and the test is then skipped
    // instead of failed.
    if (check.exit_code == 3)
    {
      ZELVOR_SKIP_MISSING_CHECKER() << "cwltool is not installed";
    }
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
} // namespace

// The description is written, validated against the CTD schema by an external Python check, then
// searched line by line for the attributes each option kind must produce.
TEST(ParamCTDFile, ValidatesAgainstSchemaAndMapsEveryKind)
{
  ZELVOR_REQUIRE_SHARED_DATA(schema, "ctd/CTD.xsd");
  ZelvorTest::ScratchDir dir;
  const auto file = dir / "DemoTool.ctd";
  ParamCTDFile().store(file.string(), demoDefaults(), demoInfo());

  const auto check = ZelvorTest::runPythonCheck("validate_xsd.py", {schema.string(), file.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  const std::string ctd = ZelvorTest::readFile(file);
  // Each DOI of the ToolInfo is written as its own citation element.
  EXPECT_NE(ctd.find("<citation doi=\"10.1038/nmeth.3959\" />"), std::string::npos);
  EXPECT_NE(ctd.find("docurl=\"https://example.org/DemoTool.html\""), std::string::npos);
  EXPECT_NE(ctd.find("category=\"Utilities\""), std::string::npos);
  EXPECT_NE(ctd.find("<NODE name=\"algorithm\" description=\"Algorithm settings\">"), std::string::npos);

  // item name -> fragments its line must hold
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"in", {"type=\"input-file\"", "required=\"true\"", "supported_formats=\"*.mzML,*.mzXML\"",
              "description=\"Input &lt;file&gt; &amp; &quot;more&quot;\""}},
      {"out", {"type=\"output-file\"", "supported_formats=\"*.mzML\""}},
      {"out_prefix", {"type=\"output-prefix\""}},
      {"out_dir", {"type=\"output-prefix\"", "tags=\"output dir\""}},
      {"executable", {"type=\"input-file\"", "advanced=\"true\"", "tags=\"advanced,input file,is_executable\""}},
      {"mode", {"type=\"string\"", "restrictions=\"fast,slow\""}},
      {"threads", {"type=\"int\"", "value=\"1\"", "restrictions=\"1:\""}},
      {"tolerance", {"type=\"double\"", "value=\"10.5\"", "restrictions=\"0:100\""}},
      {"cutoff", {"value=\"nan\""}},
      {"charges", {"<ITEMLIST", "type=\"int\"", "restrictions=\":8\""}},
      {"force", {"type=\"bool\"", "value=\"false\"", "advanced=\"true\""}},
      {"label", {"value=\"x&lt;y&gt;&apos;q&apos;\""}},
      {"version", {"value=\"1.2.3\""}},
  };
  // Every fragment must appear on that item's own line, so an attribute that belongs to a
  // different item cannot satisfy it.
  for (const auto& [name, fragments] : cases)
  {
    const std::string line = itemLine(ctd, name);
    ASSERT_FALSE(line.empty()) << name;
    for (const auto& fragment : fragments)
    {
      EXPECT_NE(line.find(fragment), std::string::npos) << name << ": " << fragment << " missing in " << line;
    }
  }
  // List values are written as LISTITEM lines under the ITEMLIST, not on the ITEMLIST line itself.
  EXPECT_NE(ctd.find("<LISTITEM value=\"1.25\" />"), std::string::npos);
}

// The parameter part follows the XML parameter format: read back with its reader it gives
// the same tree, except that an output folder also carries the tag of its item type.
TEST(ParamCTDFile, ParametersReadBackWithTheParameterFileReader)
{
  const Param original = demoDefaults();
  std::ostringstream os;
  ParamCTDFile().writeCTDToStream(os, original, demoInfo());
  const std::string ctd = os.str();
  // The PARAMETERS block is cut out and read on its own; 13 is the length of "</PARAMETERS>", so
  // the closing tag is kept.
  const std::size_t begin = ctd.find("<PARAMETERS");
  const std::size_t end = ctd.find("</PARAMETERS>");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  Param read;
  ParamXMLFile().loadFromString(ctd.substr(begin, end + 13 - begin), read);

  Param expected = original;
  // out_dir is written with the output-prefix type, so reading it back adds that tag; all else
  // must round-trip unchanged.
  expected.addTag("DemoTool:1:out_dir", "output prefix");
  EXPECT_EQ(read, expected);
}

TEST(ParamCTDFile, UnwritableTargetThrowsAndLeavesNothing)
{
  ZelvorTest::ScratchDir dir;
  const auto file = dir / "missing" / "DemoTool.ctd";
  // The parent folder does not exist, so store must throw UnableToCreateFile and leave no file
  // behind.
  EXPECT_THROW(ParamCTDFile().store(file.string(), demoDefaults(), demoInfo()), Exception::UnableToCreateFile);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ParamCWLFile, FlatInputsUseJSONNamesAndOptionTexts)
{
  ZelvorTest::ScratchDir dir;
  const auto file = dir / "DemoTool.cwl";
  // In the flat layout, section paths become input names joined with "__", while the command-line
  // prefix keeps the colons.
  ParamCWLFile(true).store(file.string(), demoDefaults(), demoInfo());
  const json cwl = json::parse(ZelvorTest::readFile(file));

  EXPECT_EQ(cwl["cwlVersion"], "v1.2");
  EXPECT_EQ(cwl["baseCommand"], "DemoTool");
  EXPECT_EQ(cwl["label"], "Demonstrates every option kind");
  EXPECT_EQ(cwl["s:citation"][0], "https://doi.org/10.1038/nmeth.3959");
  const json& in = cwl["inputs"];
  EXPECT_FALSE(in.contains("version")); // outside the instance section

  // input name -> type, option, default (null: none)
  const std::vector<std::tuple<std::string, std::string, std::string, json>> cases = {
      {"in", "File", "-in", nullptr},
      {"out", "string", "-out", nullptr},
      {"in_list", "File[]?", "-in_list", nullptr},
      {"out_list", "string[]?", "-out_list", nullptr},
      {"executable", "File?", "-executable", nullptr},
      {"mode", "string?", "-mode", "fast"},
      {"threads", "int?", "-threads", 1},
      {"tolerance", "double?", "-tolerance", 10.5},
      {"cutoff", "double?", "-cutoff", nullptr},
      {"charges", "int[]?", "-charges", json::array({2, 3})},
      {"weights", "double[]?", "-weights", json::array({0.5, 1.25})},
      {"force", "boolean?", "-force", false},
      {"algorithm__window", "int?", "-algorithm:window", 3},
      {"algorithm__smooth", "boolean?", "-algorithm:smooth", true},
      {"algorithm__sub__label", "string?", "-algorithm:sub:label", "x<y>'q'"},
  };
  // A missing default is read as null so it matches the nullptr cases; required inputs have no
  // "?", and a single output file is typed as a string because it names a file yet to be created.
  for (const auto& [name, type, option, default_value] : cases)
  {
    ASSERT_TRUE(in.contains(name)) << name;
    EXPECT_EQ(in[name]["type"], type) << name;
    EXPECT_EQ(in[name]["inputBinding"]["prefix"], option) << name;
    EXPECT_EQ(in[name].value("default", json()), default_value) << name;
  }
  // A flag that defaults to true must be able to say false.
  EXPECT_TRUE(in["algorithm__smooth"]["inputBinding"].contains("valueFrom"));
  // force defaults to false, so the bare flag is enough; only a true default needs valueFrom, and
  // that JavaScript is why InlineJavascriptRequirement is present.
  EXPECT_FALSE(in["force"]["inputBinding"].contains("valueFrom"));
  EXPECT_TRUE(cwl["requirements"].contains("InlineJavascriptRequirement"));

  const json& out = cwl["outputs"];
  // Outputs come from the four output-tagged items; the prefix glob returns an empty list when no
  // prefix was given, and the folder output is optional.
  EXPECT_EQ(out["out_output"]["type"], "File");
  EXPECT_EQ(out["out_output"]["outputBinding"]["glob"], "$(inputs['out'])");
  EXPECT_EQ(out["out_list_output"]["type"], "File[]");
  EXPECT_EQ(out["out_prefix_output"]["outputBinding"]["glob"],
            "${ var p = inputs['out_prefix']; return p ? p + '*' : []; }");
  EXPECT_EQ(out["out_dir_output"]["type"], "Directory?");
  EXPECT_EQ(out.size(), 4u);

  expectCWLValid(file);
}

TEST(ParamCWLFile, NestedInputsAreRecordsPerSection)
{
  ZelvorTest::ScratchDir dir;
  const auto file = dir / "DemoTool.cwl";
  // In the nested layout each section becomes one record input, and its items become fields.
  ParamCWLFile(false).store(file.string(), demoDefaults(), demoInfo());
  const json cwl = json::parse(ZelvorTest::readFile(file));

  const json& algorithm = cwl["inputs"]["algorithm"];
  EXPECT_EQ(algorithm["doc"], "Algorithm settings");
  EXPECT_EQ(algorithm["type"]["type"], "record");
  const json& fields = algorithm["type"]["fields"];
  EXPECT_EQ(fields["window"]["inputBinding"]["prefix"], "-algorithm:window");
  // A subsection may be left out of a partial record.
  EXPECT_EQ(fields["sub"]["type"][0], "null");
  EXPECT_EQ(fields["sub"]["type"][1]["fields"]["label"]["inputBinding"]["prefix"], "-algorithm:sub:label");
  // Field defaults live in the record's default.
  EXPECT_EQ(algorithm["default"], json::parse(R"({"window": 3, "smooth": true, "sub": {"label": "x<y>'q'"}})"));
  // Items directly in the instance section stay plain top-level inputs.
  EXPECT_EQ(cwl["inputs"]["threads"]["inputBinding"]["prefix"], "-threads");

  expectCWLValid(file);
}

TEST(ParamCWLFile, OutputInsideASectionIsGlobbedThroughTheRecords)
{
  Param p;
  p.setValue("T:1:a:b:out", "", "Report", {"output file"});
  p.setValue("T:1:a:b:width", 2, "Width", {});
  ZelvorTest::ScratchDir dir;
  const auto file = dir / "T.cwl";
  ParamCWLFile(false).store(file.string(), p, ToolInfo{"1.0", "T", "", "", "", {}});
  const json cwl = json::parse(ZelvorTest::readFile(file));
  const json& a = cwl["inputs"]["a"];
  EXPECT_EQ(a["default"], json::parse(R"({"b": {"width": 2}})"));
  // The glob reads a.b, so b may not be null.
  EXPECT_EQ(a["type"]["fields"]["b"]["type"]["type"], "record");
  EXPECT_EQ(cwl["outputs"]["a__b__out_output"]["outputBinding"]["glob"], "$(inputs['a']['b']['out'])");
  expectCWLValid(file);
}

// A tool with no sections, no citations, no outputs and no true-defaulted flag needs neither a
// requirements block nor a namespace block in either layout.
TEST(ParamCWLFile, WithoutSectionsOrCitationsStaysMinimal)
{
  Param p;
  p.setValue("Mini:1:in", "", "Input", {"input file"});
  p.setValue("Mini:1:flag", "false", "A flag", {});
  p.setValidStrings("Mini:1:flag", {"true", "false"});
  ZelvorTest::ScratchDir dir;
  for (bool flat : {true, false})
  {
    const auto file = dir / (flat ? "flat.cwl" : "nested.cwl");
    ParamCWLFile(flat).store(file.string(), p, ToolInfo{"", "Mini", "", "", "", {}});
    const json cwl = json::parse(ZelvorTest::readFile(file));
    EXPECT_FALSE(cwl.contains("requirements"));
    EXPECT_FALSE(cwl.contains("$namespaces"));
    EXPECT_EQ(cwl["outputs"], json::object());
    EXPECT_EQ(cwl["inputs"].size(), 2u);
    expectCWLValid(file);
  }
}

// What cwltool puts on the tool's command line and collects afterwards (a stand-in
// executable records its arguments).
TEST(ParamCWLFile, CwltoolRunBuildsTheCommandLine)
{
  struct Case
  {
    bool flat;
    std::string job;
    // The expected order follows option names alphabetically. A true boolean gives the bare flag,
    // false gives the flag followed by "false", and inputs left out of the job still pass their
    // defaults.
    std::vector<std::string> argv; // input file paths reduced to their names
  };
  const std::vector<Case> cases = {
      {true,
       R"({"in": {"class": "File", "path": "a.mzML"}, "out": "result.mzML", "out_prefix": "report",
           "out_dir": "plots", "threads": 4, "charges": [1, 2, 3], "force": true,
           "algorithm__smooth": false, "algorithm__sub__label": "two words"})",
       {"-algorithm:smooth", "false", "-algorithm:sub:label", "two words", "-algorithm:window", "3", "-charges", "1",
        "2", "3", "-force", "-in", "a.mzML", "-mode", "fast", "-names", "a", "b", "-out", "result.mzML", "-out_dir",
        "plots", "-out_prefix", "report", "-threads", "4", "-tolerance", "10.5", "-weights", "0.5", "1.25"}},
      // A partial record: the fields it leaves out are not passed, the tool keeps its defaults.
      // (A null job value takes the input's default, as for "mode".)
      {false,
       R"({"in": {"class": "File", "path": "a.mzML"}, "out": "result.mzML", "out_prefix": "report",
           "out_dir": "plots", "mode": null, "algorithm": {"window": 5}})",
       {"-algorithm:window", "5", "-charges", "2", "3", "-in", "a.mzML", "-mode", "fast", "-names", "a", "b",
        "-out", "result.mzML", "-out_dir", "plots", "-out_prefix", "report", "-threads", "1", "-tolerance",
        "10.5", "-weights", "0.5", "1.25"}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.flat ? "flat" : "nested");
    ZelvorTest::ScratchDir dir;
    const auto tool = dir / "DemoTool.cwl";
    ParamCWLFile(c.flat).store(tool.string(), demoDefaults(), demoInfo());
    ZelvorTest::writeFile(dir / "a.mzML", "data");
    ZelvorTest::writeFile(dir / "job.json", c.job);
    const auto run = ZelvorTest::runPythonCheck("run_cwl_tool.py",
                                                {tool.string(), (dir / "job.json").string(), dir.path().string()});
    // Exit code 3 means cwltool is missing, so the test is skipped.
    if (run.exit_code == 3)
    {
      ZELVOR_SKIP_MISSING_CHECKER() << run.out;
    }
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const json result = json::parse(run.out);
    std::vector<std::string> argv = result["argv"];
    // Input files are staged by cwltool under another folder.
    auto in = std::find(argv.begin(), argv.end(), "-in");
    ASSERT_TRUE(in != argv.end() && in + 1 != argv.end());
    *(in + 1) = std::filesystem::path(*(in + 1)).filename().string();
    EXPECT_EQ(argv, c.argv);
    EXPECT_EQ(result["outputs"]["out_output"], "result.mzML");
    EXPECT_EQ(result["outputs"]["out_dir_output"], "plots");
    // The prefix output collects the file the run produced under the "report" prefix; out_list was
    // not set, so its output is an empty list.
    EXPECT_EQ(result["outputs"]["out_prefix_output"], json::array({"report_1.txt"}));
    EXPECT_EQ(result["outputs"]["out_list_output"], json::array());
  }
}

// A JSON parameter file of the same layout is a job file for the description.
TEST(ParamCWLFile, JSONParameterFileServesAsJobFile)
{
  for (bool flat : {true, false})
  {
    SCOPED_TRACE(flat ? "flat" : "nested");
    ZelvorTest::ScratchDir dir;
    ZelvorTest::writeFile(dir / "a.mzML", "data");
    Param p = demoDefaults();
    // Values are changed through getEntry and setEntry, so each entry keeps its description, tags
    // and restrictions and only the value differs.
    const std::vector<std::pair<std::string, ParamValue>> values = {
        {"in", (dir / "a.mzML").string()}, {"out", "result.mzML"}, {"executable", ""}, {"cutoff", 0.5},
        {"threads", 2}, {"names", std::vector<std::string>{"c"}}};
    for (const auto& [name, value] : values)
    {
      Param::ParamEntry entry = p.getEntry("DemoTool:1:" + name);
      entry.value = value;
      p.setEntry("DemoTool:1:" + name, entry);
    }
    const auto tool = dir / "DemoTool.cwl";
    const auto job = dir / "job.json";
    ParamCWLFile(flat).store(tool.string(), p, demoInfo());
    // ParamJSONFile writes the same parameter tree with the same flat or nested layout, which is
    // what lets it serve as the job file.
    ParamJSONFile(flat).store(job.string(), p, demoInfo());
    const auto run = ZelvorTest::runPythonCheck("run_cwl_tool.py", {tool.string(), job.string(), dir.path().string()});
    if (run.exit_code == 3)
    {
      ZELVOR_SKIP_MISSING_CHECKER() << run.out;
    }
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err << ZelvorTest::readFile(job);
    const json result = json::parse(run.out);
    const std::vector<std::string> argv = result["argv"];
    // Each option and its value must appear next to each other in argv; "-algorithm:smooth true"
    // shows that the true default is passed explicitly.
    for (const std::vector<std::string>& pair : std::vector<std::vector<std::string>>{
             {"-threads", "2"}, {"-cutoff", "0.5"}, {"-algorithm:smooth", "true"}, {"-names", "c"}})
    {
      EXPECT_NE(std::search(argv.begin(), argv.end(), pair.begin(), pair.end()), argv.end()) << pair[0];
    }
    EXPECT_EQ(result["outputs"]["out_output"], "result.mzML");
    // The empty prefix and directory of the defaults collect nothing.
    EXPECT_EQ(result["outputs"]["out_prefix_output"], json::array());
    EXPECT_EQ(result["outputs"]["out_dir_output"], nullptr);
  }
}
