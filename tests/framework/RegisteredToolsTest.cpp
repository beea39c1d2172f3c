// Every tool of the registry answers the help and write commands with exit 0, and what it writes
// passes the independent checkers (xmlschema for INI and CTD, cwltool for CWL).
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

using namespace ZelvorTest;

namespace
{
  // Lists the files directly inside dir whose extension, dot included (as ".ini"), equals the
  // given one, sorted so the checkers get them in a stable order.
  std::vector<std::string> filesWithExtension(const fs::path& dir, const std::string& extension)
  {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
    {
      if (entry.path().extension() == extension) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The parameter is a tool name; the instantiation below uses it as the case name.
  class RegisteredTool : public ::testing::TestWithParam<std::string>
  {
  };
} // namespace

TEST_P(RegisteredTool, HelpAndWriteCommandsSucceedAndValidate)
{
  const std::string tool = GetParam();
  const std::string binary = toolBinary(tool).string();
  ScratchDir out;

  struct Command
  {
    std::vector<std::string> args;
    std::string written_extension; // empty: usage text only
  };
  // The INI goes to one named file, while the CTD and CWL commands get only the folder; afterwards
  // the test asks only that some file with the extension exists.
  const std::vector<Command> commands = {
    {{"--help"}, ""},
    {{"--helphelp"}, ""},
    {{"-write_ini", (out / (tool + ".ini")).string()}, ".ini"},
    {{"-write_ctd", out.path().string()}, ".ctd"},
    {{"-write_cwl", out.path().string()}, ".cwl"},
  };
  for (const auto& command : commands)
  {
    // Failures are tagged with the command's first argument, such as --help or -write_ini.
    SCOPED_TRACE(command.args.front());
    std::vector<std::string> args{binary};
    args.insert(args.end(), command.args.begin(), command.args.end());
    const auto result = run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    if (command.written_extension.empty())
    {
      EXPECT_NE(result.err.find("Usage:"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("\nError"), std::string::npos) << result.err;
      // The name column ends at the line end or with at least two blanks before the description.
      static const std::regex option_line(R"(  -\S+( <[^>]*>\*?)?( {2,}\S.*| *))");
      std::istringstream lines(result.err);
      for (std::string line; std::getline(lines, line);)
      {
        // Only lines starting with two blanks and a dash followed by a non-blank are checked;
        // anything else in the usage text is left alone.
        const bool names_an_option = line.rfind("  -", 0) == 0 && line.size() > 3 && line[3] != ' ';
        if (names_an_option) EXPECT_TRUE(std::regex_match(line, option_line)) << line;
      }
    }
    else
    {
      EXPECT_FALSE(filesWithExtension(out.path(), command.written_extension).empty());
    }
  }

  ZELVOR_REQUIRE_SHARED_DATA(ctd_schema, "ctd/CTD.xsd");
  ZELVOR_REQUIRE_SHARED_DATA(ini_schema, "ctd/Param_1_7_0.xsd");
  // Each schema is checked against all files of its extension in a single checker run.
  for (const auto& [schema, extension] :
       std::vector<std::pair<fs::path, std::string>>{{ini_schema, ".ini"}, {ctd_schema, ".ctd"}})
  {
    std::vector<std::string> args{schema.string()};
    for (const auto& file : filesWithExtension(out.path(), extension)) args.push_back(file);
    const auto check = runPythonCheck("validate_xsd.py", args);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
  const auto cwl = runPythonCheck("validate_cwl.py", filesWithExtension(out.path(), ".cwl"));
  // Exit code 3 from the CWL check means cwltool is not there, which skips the test instead of
  // failing it.
  if (cwl.exit_code == 3)
  {
    ZELVOR_SKIP_MISSING_CHECKER() << "cwltool is not available: " << cwl.out;
  }
  EXPECT_EQ(cwl.exit_code, 0) << cwl.out << cwl.err;
}

INSTANTIATE_TEST_SUITE_P(Registry, RegisteredTool, ::testing::ValuesIn(registeredTools()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
