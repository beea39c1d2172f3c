// Hostile option values and parameter files: NaN and absurd thread counts, values too long to
// echo, NUL bytes, and files with many keys the tool does not know.
#include "ProbeRunner.h"

using namespace ZelvorTest;

namespace
{
  // Counts the lines of text that contain part anywhere. A line holding it twice still counts
  // once, which lets the tests check that a message appears on exactly the expected number of
  // lines.
  int countLines(const std::string& text, const std::string& part)
  {
    int n = 0;
    for (const auto& line : lines(text)) n += line.find(part) != std::string::npos;
    return n;
  }

  // Builds an XML parameter file for section FrameworkProbe:1 with as many unknown int items u0,
  // u1, ... as items asks for, and as many unknown subsections n0, n1, ... as nodes asks for, each
  // subsection holding one item x.
  std::string iniWithUnknown(int items, int nodes)
  {
    std::string xml = "<?xml version=\"1.0\"?>\n<PARAMETERS version=\"1.7.0\"><NODE name=\"FrameworkProbe\"><NODE name=\"1\">\n";
    for (int i = 0; i < items; ++i) xml += "<ITEM name=\"u" + std::to_string(i) + "\" value=\"1\" type=\"int\"/>\n";
    for (int i = 0; i < nodes; ++i)
      xml += "<NODE name=\"n" + std::to_string(i) + "\"><ITEM name=\"x\" value=\"1\" type=\"int\"/></NODE>\n";
    return xml + "</NODE></NODE></PARAMETERS>\n";
  }

  // Builds a JSON parameter file with the known mode set to "fast", plus that many unknown keys
  // k0, k1, ..., each with value 1.
  std::string jsonWithUnknown(int keys)
  {
    std::string json = "{\"mode\": \"fast\"";
    for (int i = 0; i < keys; ++i) json += ", \"k" + std::to_string(i) + "\": 1";
    return json + "}\n";
  }
} // namespace

// NaN lies outside every range: an option with a bound refuses it, one without keeps it.
TEST(OptionValues, NotANumberAndInfinityAgainstBounds)
{
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string line; // empty: not checked
  };
  // The upper bound is the largest finite double, so infinity fails the range check just as NaN
  // does.
  const std::string range = "Out of valid range: '0'-'1.7976931348623157e+308'.";
  const std::vector<Case> cases = {
    {"nan with a minimum", {"-tolerance", "nan"}, 6,
     "Invalid parameter: Invalid value 'nan' for float parameter 'tolerance' given. " + range},
    {"NaN spelled otherwise", {"-tolerance", "NaN"}, 6, ""},
    {"inf with a minimum", {"-tolerance", "inf"}, 6,
     "Invalid parameter: Invalid value 'inf' for float parameter 'tolerance' given. " + range},
    {"nan without bounds", {"-algorithm:window", "nan"}, 0, "window=nan"},
    {"in range", {"-tolerance", "2.5"}, 0, "tolerance=2.5"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Every case runs the read action; the successful cases look for its name=value lines, such as
    // "window=nan".
    std::vector<std::string> args{"-action", "read"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = runProbe(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // An empty line skips the text check and tests only the exit code, as for the capitalised NaN.
    if (!c.line.empty()) EXPECT_TRUE(hasLine(result.out + result.err, c.line)) << result.out << result.err;
  }
}

// Subsection values are checked against their restrictions the same way.
TEST(OptionValues, NotANumberInASubsectionWithABound)
{
  ScratchDir dir;
  // The subsection value is in range, so exit 6 can only come from the string "nan" given for the
  // bounded tolerance.
  writeFile(dir / "p.json", "{\"peak_picking\": {\"width\": 2}, \"tolerance\": \"nan\"}\n");
  const auto result = runProbe({"-action", "read", "-ini", (dir / "p.json").string()});
  EXPECT_EQ(result.exit_code, 6) << result.err;
}

// Subsection values from the command line too, before the tool does any work.
TEST(OptionValues, SubsectionValuesOnTheCommandLineAgainstRestrictions)
{
  struct Case
  {
    std::vector<std::string> args;
    int exit_code;
    std::string line;
  };
  // Width 0 is below its minimum of 1, and mean is not among the listed methods; 5 is in range and
  // is echoed back.
  const std::vector<Case> cases = {
    {{"-peak_picking:width", "0"}, 6,
     "Invalid parameter: Invalid integer parameter value '0' for parameter 'peak_picking:width' given! The valid "
     "range is '1'-'2147483647'."},
    {{"-peak_picking:method", "mean"}, 6,
     "Invalid parameter: Invalid string parameter value 'mean' for parameter 'peak_picking:method' given! Valid "
     "values are: 'centroid', 'apex'."},
    {{"-peak_picking:width", "5"}, 0, "width=5"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    std::vector<std::string> args{"-action", "read"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = runProbe(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_TRUE(hasLine(result.out + result.err, c.line)) << result.out << result.err;
  }
}

// -threads 0 or less: all physical cores (the same budget as 0), in every tool.
TEST(OptionValues, ThreadCountsOfZeroOrLessMeanAllCores)
{
  const auto all = runProbe({"-action", "threads", "-threads", "0"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  // -2147483648 is the most negative 32-bit int, so the far end of the range is covered, not just
  // small negatives.
  for (const std::string count : {"-1", "-2", "-2147483648"})
  {
    SCOPED_TRACE(count);
    const auto result = runProbe({"-action", "threads", "-threads", count});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Only the first output line is compared, and it must match what -threads 0 prints.
    EXPECT_EQ(lines(result.out).front(), lines(all.out).front());
  }
  const auto one = runProbe({"-action", "threads", "-threads", "1"});
  EXPECT_TRUE(hasLine(one.out, "threads=1")) << one.out;
}

// Values are shown shortened and with control bytes escaped; many unknown keys share one line.
TEST(OptionValues, MessagesStayShortAndWhole)
{
  ScratchDir dir;
  struct Case
  {
    std::string name, file, content;
    int exit_code;
    std::string part;  // a line holding this must appear ...
    int lines_with_part; // ... this often
    std::string absent; // and no line may hold this
  };
  // 1 << 20 is 1048576, the byte count the message reports. The shown text is cut to 200 copies of
  // A, and absent checks that 201 in a row appear nowhere.
  const std::string long_value(1 << 20, 'A');
  // With 100000 unknown keys the names are listed in text order, so k10, k100 and k1000 follow k1,
  // then "99995 more". absent proves no per-key warning is written as well, while a few unknown
  // keys get one warning line each.
  const std::vector<Case> cases = {
    {"1 MiB value", "long.json", "{\"mode\": \"" + long_value + "\"}\n", 6,
     "Invalid parameter: Invalid value '" + std::string(200, 'A') + "... (1048576 bytes)' for string parameter 'mode' given.",
     1, std::string(201, 'A')},
    {"1 MiB value in INI", "long.ini",
     "<?xml version=\"1.0\"?>\n<PARAMETERS version=\"1.7.0\"><NODE name=\"FrameworkProbe\"><NODE name=\"1\">"
     "<ITEM name=\"mode\" value=\"" + long_value + "\" type=\"string\"/></NODE></NODE></PARAMETERS>\n",
     6, "... (1048576 bytes)' for string parameter 'mode' given.", 1, std::string(201, 'A')},
    {"NUL in a value", "nul.json", "{\"mode\": \"fa\\u0000st\"}\n", 6,
     "Invalid parameter: Invalid value 'fa\\x00st' for string parameter 'mode' given. Valid strings are: 'fast', 'slow'.",
     1, ""},
    {"three unknown JSON keys", "few.json", jsonWithUnknown(3), 0, "Warning: Unknown parameter 'k", 3, ""},
    {"many unknown JSON keys", "many.json", jsonWithUnknown(100000), 0,
     "Warning: 100000 unknown parameters in '" + (dir / "many.json").string() +
       "' are ignored: 'k0', 'k1', 'k10', 'k100', 'k1000' and 99995 more.",
     1, "Warning: Unknown parameter"},
    {"many unknown INI items", "items.ini", iniWithUnknown(100000, 0), 0,
     "Warning: 100000 unknown parameters in '" + (dir / "items.ini").string() +
       "': 'FrameworkProbe:1:u0', 'FrameworkProbe:1:u1', 'FrameworkProbe:1:u2', 'FrameworkProbe:1:u3', "
       "'FrameworkProbe:1:u4' and 99995 more!",
     1, "Warning: Unknown parameter"},
    {"many unknown INI sections", "nodes.ini", iniWithUnknown(0, 100000), 0,
     "Warning: 100000 unknown subsections in '" + (dir / "nodes.ini").string() +
       "' (location 'FrameworkProbe:1:'): 'n0', 'n1', 'n2', 'n3', 'n4' and 99995 more!",
     1, "Warning: Unknown subsection"},
    {"two unknown INI items", "two.ini", iniWithUnknown(2, 0), 0, "Warning: Unknown parameter 'FrameworkProbe:1:u", 2, ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.file, c.content);
    const auto result = runProbe({"-action", "read", "-ini", (dir / c.file).string()});
    // Output is cut to 2000 characters in failure messages, since the 1 MiB cases would otherwise
    // flood the log.
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err.substr(0, 2000);
    const std::string all = result.out + result.err;
    EXPECT_EQ(countLines(all, c.part), c.lines_with_part) << all.substr(0, 2000);
    if (!c.absent.empty()) EXPECT_EQ(all.find(c.absent), std::string::npos) << all.substr(0, 2000);
  }
}

namespace
{
  // Parameterized by a tool name; each instance runs that tool's own binary.
  class YesNoSettings : public ::testing::TestWithParam<std::string>
  {
  };

  // The value of the XML attribute `name` on `line` and where it starts (npos when absent).
  std::pair<std::string, std::size_t> attribute(const std::string& line, const std::string& name)
  {
    // Searching with a leading space and the opening quote stops a name that ends another
    // attribute's name from matching. The value starts 3 characters past that space: for "value"
    // found at 10 it starts at 18.
    const std::size_t at = line.find(" " + name + "=\"");
    if (at == std::string::npos) return {{}, at};
    const std::size_t start = at + name.size() + 3;
    return {line.substr(start, line.find('"', start) - start), start};
  }
} // namespace

// Every yes/no setting a tool shows (its valid values include "true" and "false") refuses an empty
// text from a parameter file with exit 6 naming it, before any work: the tool's own INI with that
// one value emptied.
TEST_P(YesNoSettings, EveryOneRefusesAnEmptyText)
{
  const std::string tool = GetParam();
  ScratchDir dir;
  const fs::path defaults = dir / "defaults.ini", changed = dir / "changed.ini";
  ASSERT_EQ(run({toolBinary(tool).string(), "-write_ini", defaults.string()}).exit_code, 0);
  const std::vector<std::string> ini = lines(readFile(defaults));
  int switches = 0;
  for (std::size_t i = 0; i < ini.size(); ++i)
  {
    // Wrapping the comma list in commas lets ",true," match only a whole entry: "true,false"
    // becomes ",true,false," and both searches hit.
    const std::string valid = "," + attribute(ini[i], "restrictions").first + ",";
    if (ini[i].find("<ITEM ") == std::string::npos || valid.find(",true,") == std::string::npos ||
        valid.find(",false,") == std::string::npos)
    {
      continue;
    }
    const auto [value, value_at] = attribute(ini[i], "value");
    std::string text;
    for (std::size_t k = 0; k < ini.size(); ++k)
    {
      // Only line i changes: its value text is erased in place, leaving value="" with every other
      // attribute and line as written.
      text += (k == i ? std::string(ini[k]).erase(value_at, value.size()) : ini[k]) + "\n";
    }
    writeFile(changed, text);
    ++switches;
    const std::string name = attribute(ini[i], "name").first;
    SCOPED_TRACE(name);
    // The tool gets only -ini, so the refusal has to come from reading the file.
    const auto r = run({toolBinary(tool).string(), "-ini", changed.string()});
    EXPECT_EQ(r.exit_code, 6) << r.err;
    // The error must hold the setting's name followed by a quote, so a longer name that merely
    // starts with it does not satisfy the check.
    EXPECT_NE(r.err.find(name + "'"), std::string::npos) << r.err;
  }
  // Fails if the defaults held no yes/no setting, so the test cannot pass having checked nothing.
  EXPECT_GT(switches, 0);
}

// One instance for each tool that registeredTools() returns.
INSTANTIATE_TEST_SUITE_P(Registry, YesNoSettings, ::testing::ValuesIn(registeredTools()));
