/*
 * Runs the framework probe program and the real tools as child processes to check their
 * descriptions. It compares the --help and --helphelp texts with golden files and checks the CTD,
 * CWL, JSON and INI files the -write options produce. Those files must pass their schemas, load
 * back as parameter files, and validate and run under cwltool. normalisedUsage masks the
 * build-dependent parts of the usage text, and registryWithTypes gives the probe several types
 * through a registry folder named in an environment variable. The last test walks every tool
 * binary and checks that each parameter it writes has a description.
 */
#include "ProbeRunner.h"

#include <zelvor/base/Param.h>
#include <zelvor/format/param/ParamXMLFile.h>

#include <regex>

using namespace ZelvorTest;

namespace
{
  // The usage text with the parts that change per build replaced.
  std::string normalisedUsage(const std::string& text)
  {
    // Both the version line and the version in documentation links change per build and are
    // replaced with a fixed marker.
    std::string result = std::regex_replace(text, std::regex("Version: [^\n]*"), "Version: <version>");
    return std::regex_replace(result, std::regex("/release/[0-9.]+/html"), "/release/<version>/html");
  }

  // A registry folder in which FrameworkProbe has the given types.
  std::map<std::string, std::string> registryWithTypes(const ScratchDir& dir, const std::string& types)
  {
    // One tab-separated registry row: the probe's name, "Testing" and the type list joined by ';'.
    writeFile(dir / "probe.tsv", "FrameworkProbe\tTesting\t" + types + "\n");
    return {{"ZELVOR_TOOL_REGISTRY_PATH", dir.path().string()}};
  }
} // namespace

TEST(Usage, HelpAndHelpHelpMatchTheGoldenTexts)
{
  for (const std::string flag : {"help", "helphelp"})
  {
    const auto result = runProbe({"--" + flag});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Usage is written to standard error, and both help flags must exit with 0.
    EXPECT_EQ(normalisedUsage(result.err),
              readFile(sourcePath("tests/framework/golden/FrameworkProbe." + flag + ".txt")))
      << "--" << flag;
  }
}

TEST(Descriptions, OneFilePerRegistryTypeNamedAfterToolAndType)
{
  ScratchDir registry;
  ScratchDir out;
  const auto env = registryWithTypes(registry, "fast;slow");
  for (const auto& [option, extension] :
       std::vector<std::pair<std::string, std::string>>{{"-write_ctd", ".ctd"}, {"-write_cwl", ".cwl"},
                                                        {"-write_json", ".json"}})
  {
    // With two registry types, each write option must produce one file per type, named tool, then
    // type, then extension.
    const auto result = runProbe({option, out.path().string()}, env);
    ASSERT_EQ(result.exit_code, 0) << option << "\n" << result.err;
    EXPECT_TRUE(fs::exists(out / ("FrameworkProbefast" + extension))) << option;
    EXPECT_TRUE(fs::exists(out / ("FrameworkProbeslow" + extension))) << option;
  }
  // Each file carries its own type.
  EXPECT_NE(readFile(out / "FrameworkProbeslow.ctd").find("name=\"type\" value=\"slow\""), std::string::npos);
}

TEST(Descriptions, OnlyTheFirstWriteCommandRuns)
{
  ScratchDir out;
  // Both options name the same folder; the test expects only the CTD file to appear there.
  const auto result = runProbe({"-write_json", out.path().string(), "-write_ctd", out.path().string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::exists(out / "FrameworkProbe.ctd"));
  EXPECT_FALSE(fs::exists(out / "FrameworkProbe.json"));
}

TEST(Descriptions, WrittenFilesPassTheirSchemas)
{
  ZELVOR_REQUIRE_SHARED_DATA(ctd_schema, "ctd/CTD.xsd");
  ZELVOR_REQUIRE_SHARED_DATA(ini_schema, "ctd/Param_1_7_0.xsd");
  ScratchDir out;
  ASSERT_EQ(runProbe({"-write_ctd", out.path().string()}).exit_code, 0);
  ASSERT_EQ(runProbe({"-write_ini", (out / "probe.ini").string()}).exit_code, 0);
  // An external Python script checks the CTD and INI files against the shared schemas.
  auto check = runPythonCheck("validate_xsd.py", {ctd_schema.string(), (out / "FrameworkProbe.ctd").string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  check = runPythonCheck("validate_xsd.py", {ini_schema.string(), (out / "probe.ini").string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(Descriptions, WrittenJsonLoadsBackThroughIni)
{
  ScratchDir out;
  ASSERT_EQ(runProbe({"-write_json", out.path().string()}).exit_code, 0);
  // The JSON description is fed back as a parameter file; the read action must print the same
  // lines as a run with defaults.
  const auto with_json = runProbe({"-ini", (out / "FrameworkProbe.json").string(), "-action", "read"});
  const auto plain = runProbe({"-action", "read"});
  ASSERT_EQ(with_json.exit_code, 0) << with_json.err;
  EXPECT_EQ(lines(with_json.out).size(), lines(plain.out).size());
  // The loop stops before the last line, which holds a time and differs between runs.
  for (std::size_t i = 0; i + 1 < lines(plain.out).size(); ++i) // the last line is the time line
  {
    EXPECT_EQ(lines(with_json.out)[i], lines(plain.out)[i]);
  }
}

TEST(Descriptions, CwltoolValidatesAndRunsTheProbe)
{
  ScratchDir work;
  ASSERT_EQ(runProbe({"-write_cwl", work.path().string()}).exit_code, 0);
  // -write_nested_cwl exits with 5 while its target folder does not exist yet.
  ASSERT_EQ(runProbe({"-write_nested_cwl", (work / "nested").string()}).exit_code, 5)
    << "the nested target folder does not exist yet";
  fs::create_directories(work / "nested");
  ASSERT_EQ(runProbe({"-write_nested_cwl", (work / "nested").string()}).exit_code, 0);

  auto check = runPythonCheck("validate_cwl.py",
                              {(work / "FrameworkProbe.cwl").string(), (work / "nested/FrameworkProbe.cwl").string()});
  // The validation script reports exit code 3 when cwltool is missing, and the test is then
  // skipped rather than failed.
  if (check.exit_code == 3)
  {
    ZELVOR_SKIP_MISSING_CHECKER() << "cwltool is not available: " << check.out;
  }
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;

  writeFile(work / "in.txt", "input\n");
  // The job gives the input file, the output name and option values; running it must leave
  // "written" in the output file.
  writeFile(work / "job.json", R"({"in": {"class": "File", "path": ")" + (work / "in.txt").string() +
                                 R"("}, "out": "result.txt", "action": "read", "count": 5, "verbose": true})");
  const auto run_result = runPythonCheck("run_cwl_program.py",
                                         {(work / "FrameworkProbe.cwl").string(), (work / "job.json").string(),
                                          (work / "cwl-out").string(), testBinary("").string()});
  ASSERT_EQ(run_result.exit_code, 0) << run_result.out << run_result.err;
  EXPECT_NE(run_result.out.find("result.txt"), std::string::npos) << run_result.out;
  EXPECT_EQ(readFile(work / "cwl-out/result.txt"), "written\n");
}

// Every key a tool shows in its parameter file carries a help text.
TEST(Descriptions, EveryToolsShownKeysHaveHelpTexts)
{
  ScratchDir out;
  std::size_t tools = 0;
  // Every file in the folder of the SweepPipeline binary is run as a tool with -write_ini, and any
  // nonzero exit fails the test.
  for (const auto& entry : fs::directory_iterator(toolBinary("SweepPipeline").parent_path()))
  {
    const std::string tool = entry.path().filename().string();
    const fs::path ini = out / (tool + ".ini");
    const auto r = run({entry.path().string(), "-write_ini", ini.string()});
    ASSERT_EQ(r.exit_code, 0) << tool << "\n" << r.err;
    ++tools;
    Zelvor::Param p;
    Zelvor::ParamXMLFile().load(ini.string(), p);
    for (auto it = p.begin(); it != p.end(); ++it)
      EXPECT_FALSE(it->description.empty()) << tool << ": " << it.getName();
  }
  // More than ten tools must have been checked, so an empty or wrong folder fails.
  EXPECT_GT(tools, 10u);
}
