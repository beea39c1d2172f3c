/*
 * Checks where the probe tool takes its parameter values from. Each test writes parameter files
 * into a scratch folder, runs the probe with -action read, and reads the key=value lines it prints
 * on standard output. iniWith builds the XML parameter file from up to three sections, intItem
 * makes one int entry for it, and valueOf picks one key's value out of the output. Together they
 * cover the order of command line, instance, tool-common, common and per-user defaults, round
 * trips through -write_ini, JSON files, and which faulty entries only warn and which end the run
 * with exit code 6.
 */
#include "ProbeRunner.h"

using namespace ZelvorTest;

namespace
{
  // An INI in the XML parameter format with the given sections for the probe.
  std::string iniWith(const std::string& common, const std::string& common_tool, const std::string& instance)
  {
    // The raw string ends with a line break, so each node appended after it starts on its own
    // line.
    std::string xml = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<PARAMETERS version="1.7.0" xsi:noNamespaceSchemaLocation="https://example.org/Param_1_7_0.xsd" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
)";
    // The tool-common section sits inside the common node, so a non-empty common_tool emits the
    // common node even when common itself is empty.
    if (!common.empty() || !common_tool.empty())
    {
      xml += "<NODE name=\"common\" description=\"\">\n" + common;
      if (!common_tool.empty())
      {
        xml += "<NODE name=\"FrameworkProbe\" description=\"\">\n" + common_tool + "</NODE>\n";
      }
      xml += "</NODE>\n";
    }
    // The instance section goes under FrameworkProbe and then 1, the location the probe's warnings
    // name as 'FrameworkProbe:1:'.
    if (!instance.empty())
    {
      xml += "<NODE name=\"FrameworkProbe\" description=\"\">\n<NODE name=\"1\" description=\"\">\n" + instance +
             "</NODE>\n</NODE>\n";
    }
    return xml + "</PARAMETERS>\n";
  }

  // For example intItem("count", 4) gives an ITEM line with name count, value 4 and type int,
  // ending in a line break so several items can simply be concatenated.
  std::string intItem(const std::string& name, int value)
  {
    return "<ITEM name=\"" + name + "\" value=\"" + std::to_string(value) + "\" type=\"int\" description=\"\" />\n";
  }

  // Returns the text after "key=" on the first output line that starts with it, or the marker
  // "<absent>" when no line does; the "=" keeps count from matching a longer key that merely
  // begins with count.
  std::string valueOf(const std::string& out, const std::string& key)
  {
    for (const auto& line : lines(out))
    {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<absent>";
  }
} // namespace

// Each case adds one more source with a higher value than the one before (4, 5, 6, 7 over the
// default 3), so the expected count is always that of the highest-ranking source present.
TEST(ParameterSources, PrecedenceCommandLineInstanceToolCommonCommonUserDefaults)
{
  struct Case
  {
    std::string name;
    std::string common;
    std::string common_tool;
    std::string instance;
    std::vector<std::string> cmdline;
    std::string expected_count;
  };
  const std::vector<Case> cases = {
    {"registered default", "", "", "", {}, "3"},
    {"common section", intItem("count", 4), "", "", {}, "4"},
    {"tool common beats common", intItem("count", 4), intItem("count", 5), "", {}, "5"},
    {"instance beats tool common", intItem("count", 4), intItem("count", 5), intItem("count", 6), {}, "6"},
    {"command line beats all", intItem("count", 4), intItem("count", 5), intItem("count", 6), {"-count", "7"}, "7"},
  };
  for (const auto& c : cases)
  {
    // A fresh scratch folder for each case keeps one case's parameter file from reaching the next.
    ScratchDir dir;
    writeFile(dir / "p.ini", iniWith(c.common, c.common_tool, c.instance));
    std::vector<std::string> args{"-action", "read", "-ini", (dir / "p.ini").string()};
    // Extra command-line options are appended after the -ini argument; in the last case -count 7
    // must win over all three file values.
    args.insert(args.end(), c.cmdline.begin(), c.cmdline.end());
    const auto result = runProbe(args);
    EXPECT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
    EXPECT_EQ(valueOf(result.out, "count"), c.expected_count) << c.name;
  }
}

TEST(ParameterSources, PerUserDefaultsSitBelowTheParameterFile)
{
  ScratchDir home;
  // The probe finds the per-user file through HOME, so the child's HOME points at a scratch folder
  // instead of the real home.
  const std::map<std::string, std::string> env{{"HOME", home.path().string()}};
  // The per-user defaults live in the user directory as <tool>.ini.
  fs::create_directories(home / ".Zelvor");
  // The user file sets two keys, so the second run can show that a parameter file overriding count
  // still leaves threads from the user file in place.
  writeFile(home / ".Zelvor/FrameworkProbe.ini", iniWith("", "", intItem("count", 42) + intItem("threads", 2)));
  auto result = runProbe({"-action", "read"}, env);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(valueOf(result.out, "count"), "42");

  writeFile(home / "p.ini", iniWith(intItem("count", 7), "", ""));
  result = runProbe({"-action", "read", "-ini", (home / "p.ini").string()}, env);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(valueOf(result.out, "count"), "7") << "the parameter file wins over the user defaults";
  EXPECT_EQ(valueOf(result.out, "threads"), "2") << "what the file does not set comes from the user defaults";
}

TEST(ParameterSources, WriteIniThenIniRunsWithTheSameValues)
{
  ScratchDir dir;
  const auto p_ini = (dir / "p.ini").string();
  // count is among the keys compared below with a run that has no file, so the test expects the
  // written file to carry that run's count, not the 9 given here.
  auto result = runProbe({"-write_ini", p_ini, "-count", "9"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.find(" took "), std::string::npos) << "write commands end without a time line";
  const auto with_ini = runProbe({"-ini", p_ini, "-action", "read"});
  const auto plain = runProbe({"-action", "read"});
  ASSERT_EQ(with_ini.exit_code, 0) << with_ini.err;
  // A key missing from both outputs still passes, since valueOf returns "<absent>" on both sides.
  for (const auto* key : {"count", "tolerance", "mode", "names", "verbose", "window", "threads", "debug"})
  {
    EXPECT_EQ(valueOf(with_ini.out, key), valueOf(plain.out, key)) << key;
  }
}

TEST(ParameterSources, WriteIniOverItsOwnIniKeepsTheUsersValues)
{
  ScratchDir dir;
  const auto p_ini = (dir / "p.ini").string();
  writeFile(p_ini, iniWith("", "", intItem("count", 17)));
  // One path is both read with -ini and overwritten with -write_ini; the read-back must still find
  // the 17 that was there before.
  const auto result = runProbe({"-ini", p_ini, "-write_ini", p_ini});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto read_back = runProbe({"-ini", p_ini, "-action", "read"});
  EXPECT_EQ(valueOf(read_back.out, "count"), "17") << read_back.err;
}

TEST(ParameterSources, JsonParameterFileLoadsOverTheDefaults)
{
  ScratchDir dir;
  const auto json = (dir / "p.json").string();
  // Only count and mode are set, so tolerance must keep its default, which the probe prints as
  // 0.5.
  writeFile(json, R"({"count": 12, "mode": "slow"})");
  const auto result = runProbe({"-ini", json, "-action", "read"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(valueOf(result.out, "count"), "12");
  EXPECT_EQ(valueOf(result.out, "mode"), "slow");
  EXPECT_EQ(valueOf(result.out, "tolerance"), "0.5");

  // A file that cannot be parsed ends the run with exit code 6, and the error text must contain
  // the file's name.
  writeFile(json, "{ not json");
  const auto broken = runProbe({"-ini", json, "-action", "read"});
  EXPECT_EQ(broken.exit_code, 6);
  EXPECT_NE(broken.err.find("p.json"), std::string::npos) << "the failure names the file: " << broken.err;
}

TEST(ParameterSources, IniChecksWarnAndGoOn)
{
  ScratchDir dir;
  const auto ini = (dir / "p.ini").string();
  // Three faults in one instance section, an int for the double option tolerance, an unknown key
  // and an unknown subsection, must each only warn.
  writeFile(ini, iniWith("", "",
                         "<ITEM name=\"tolerance\" value=\"1\" type=\"int\" description=\"\" />\n"
                         "<ITEM name=\"bogus\" value=\"1\" type=\"int\" description=\"\" />\n"
                         "<NODE name=\"nosuch\" description=\"\">" +
                           intItem("x", 1) + "</NODE>\n"));
  const auto result = runProbe({"-ini", ini, "-action", "read"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // hasLine compares whole lines, so every character of these warnings, blanks and quotes
  // included, must match the tool's output exactly.
  EXPECT_TRUE(hasLine(result.err, "Warning: Wrong  parameter type of 'FrameworkProbe:1:tolerance' in '" + ini +
                                    "''. Type should be 'double'!"))
    << result.err;
  EXPECT_TRUE(hasLine(result.err, "Warning: Unknown parameter 'FrameworkProbe:1:bogus' in '" + ini + "'!"))
    << result.err;
  EXPECT_TRUE(hasLine(result.err, "Warning: Unknown subsection 'nosuch' in '" + ini +
                                    "' (location 'FrameworkProbe:1:')!"))
    << result.err;
  EXPECT_EQ(valueOf(result.out, "tolerance"), "1") << "the int converts to the double option";
}

TEST(ParameterSources, ValuesThatCannotBeTakenOverStopTheRun)
{
  ScratchDir dir;
  const auto ini = (dir / "p.ini").string();
  // A string value that cannot become the int option count is refused outright: exit code 6, the
  // invalid-parameters line, and no time line on standard output.
  writeFile(ini, iniWith("", "", "<ITEM name=\"count\" value=\"many\" type=\"string\" description=\"\" />\n"));
  const auto result = runProbe({"-ini", ini, "-action", "read"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_TRUE(hasLine(result.err, "Parameters passed to 'FrameworkProbe' are invalid. To prevent usage of wrong "
                                  "defaults, please update/fix the parameters!"))
    << result.err;
  EXPECT_EQ(result.out.find(" took "), std::string::npos);
}

TEST(ParameterSources, IniWithoutToolSectionWarns)
{
  ScratchDir dir;
  const auto ini = (dir / "p.ini").string();
  // Only the common section is set, so the probe warns that its own section is missing, yet still
  // takes count 8 from the common section.
  writeFile(ini, iniWith(intItem("count", 8), "", ""));
  const auto result = runProbe({"-ini", ini, "-action", "read"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(hasLine(result.err, "Warning: The provided INI file does not contain any parameters specific for this "
                                  "tool (expected in 'FrameworkProbe:1:'). Please check your .ini file. The default "
                                  "parameters for this tool will be applied."))
    << result.err;
  EXPECT_EQ(valueOf(result.out, "count"), "8");
}
