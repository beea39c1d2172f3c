/*
 * Runs the FrameworkProbe binary as a child process through runProbe, choosing what it does with
 * an "-action" option, and checks its exit code, its stderr lines and the key=value lines it
 * prints to stdout. The tests cover parameter restrictions checked when a value is read, the forms
 * the command-line parser accepts, log-file handling and the processing record. Each test that
 * touches files makes its own ScratchDir, so existence and emptiness checks start from a fresh
 * folder. The table-driven tests put "-action read" before every case so that the probe reads each
 * option it is given.
 */
#include "ProbeRunner.h"

#include <regex>
#include <sys/stat.h>

using namespace ZelvorTest;

namespace
{
  // One row of the restriction table: the extra arguments, the expected exit code and the stderr
  // line to find. An empty error_line means only the exit code is checked.
  struct GetterCase
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string error_line;
  };
} // namespace

TEST(Getters, RestrictionsAreCheckedWhenRead)
{
  ScratchDir dir;
  // Three inputs for the file checks: a readable file, a zero-byte file and one whose extension is
  // not accepted for "-in".
  writeFile(dir / "a.mzML", "<mzML/>");
  writeFile(dir / "empty.mzML", "");
  writeFile(dir / "notes.csv", "a,b\n");
  // A valid input path reused by the readable-input and input-list rows.
  const std::string a = (dir / "a.mzML").string();
  // The expected codes are 0 for success, 1 for a missing file, 4 for an empty file, 5 for an
  // unwritable output and 6 for an invalid value.
  const std::vector<GetterCase> cases = {
    {"int above max", {"-count", "101"}, 6,
     "Invalid parameter: Invalid value '101' for integer parameter 'count' given. Out of valid range: '0'-'100'."},
    {"int equal to default passes", {"-count", "3"}, 0, ""},
    {"double below min", {"-tolerance", "-1"}, 6,
     "Invalid parameter: Invalid value '-1' for float parameter 'tolerance' given. Out of valid range: "
     "'0'-'1.7976931348623157e+308'."},
    {"valid string", {"-mode", "slow"}, 0, ""},
    {"invalid string", {"-mode", "medium"}, 6,
     "Invalid parameter: Invalid value 'medium' for string parameter 'mode' given. Valid strings are: 'fast', "
     "'slow'."},
    {"missing input", {"-in", (dir / "nope.mzML").string()}, 1,
     "Error: File not found (" + (dir / "nope.mzML").string() + ")"},
    {"empty input", {"-in", (dir / "empty.mzML").string()}, 4,
     "Error: File empty (" + (dir / "empty.mzML").string() + ")"},
    {"input of a wrong format", {"-in", (dir / "notes.csv").string()}, 6, ""},
    {"readable input", {"-in", a}, 0, ""},
    {"missing file in an input list", {"-inputs", a, (dir / "gone.mzML").string()}, 1, ""},
    {"output with a wrong extension", {"-out", (dir / "o.idXML").string()}, 6,
     "Invalid parameter: Invalid output file extension for file '" + (dir / "o.idXML").string() +
       "'. Valid file extensions are: 'mzML','txt'."},
    {"output in a missing folder", {"-out", (dir / "no/such/dir/o.mzML").string()}, 5,
     "Error: Unable to write file (" + (dir / "no/such/dir/o.mzML").string() + ": the folder '" +
       (dir / "no/such/dir").string() + "' does not exist)"},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args{"-action", "read"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // runProbe gives back the exit code and the captured out and err text of one run.
    const auto result = runProbe(args);
    // The case name and the full stderr are streamed into the failure message, so a failing row
    // names itself.
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.err;
    // Rows whose message text is not pinned are checked by exit code only.
    if (!c.error_line.empty())
    {
      EXPECT_TRUE(hasLine(result.err, c.error_line)) << c.name << " wrote:\n" << result.err;
    }
  }
}

TEST(Getters, CompressedOutputNamesAreRefusedWhenTheWriterCannotHonourThem)
{
  ScratchDir dir;
  // A ".gz" name on a writer that writes plain text must be refused with code 6 before anything is
  // created.
  const auto result = runProbe({"-action", "read", "-out", (dir / "o.txt.gz").string()});
  EXPECT_EQ(result.exit_code, 6) << result.err;
  EXPECT_NE(result.err.find("but it would be written uncompressed."), std::string::npos) << result.err;
  // The refused output must not have been created, not even as an empty file.
  EXPECT_FALSE(fs::exists(dir / "o.txt.gz"));
}

TEST(Getters, FailedRunLeavesNoOutputBehind)
{
  ScratchDir dir;
  const auto out = dir / "o.mzML";
  // The output is checked before the (failing) input check of a later option: nothing may be created.
  const auto result = runProbe({"-action", "read", "-out", out.string(), "-inputs", (dir / "gone.mzML").string()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_FALSE(fs::exists(out));
  // An empty folder also rules out temporary files left under other names.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Getters, UnreadableInputGivesExitTwo)
{
  ScratchDir dir;
  writeFile(dir / "locked.mzML", "<mzML/>");
  // With all permission bits removed, an unprivileged process cannot open the file even though it
  // exists and is not empty.
  fs::permissions(dir / "locked.mzML", fs::perms::none);
  std::vector<std::string> args = {testBinary("FrameworkProbe").string(), "-action", "read", "-in",
                                   (dir / "locked.mzML").string()};
  // When runAsUnprivilegedUserWhenRoot returns false the test is skipped, because a root process
  // would read the file and the check would prove nothing.
  if (!runAsUnprivilegedUserWhenRoot(args)) GTEST_SKIP() << "root reads every file, and \"nobody\" cannot run the probe here";
  // run is used instead of runProbe because args already begins with the probe binary path.
  const auto result = run(args);
  EXPECT_EQ(result.exit_code, 2) << result.err;
}

TEST(Getters, NamedPipeInputIsRefusedWithExitTwo)
{
  // A pipe has no size and cannot be read twice: refused before any reader blocks on it.
  ScratchDir dir;
  const fs::path pipe = dir / "library.mzML";
  // Nothing ever opens the write end, so a probe that opened the pipe for reading would hang the
  // test rather than fail it.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const auto result = runProbe({"-action", "read", "-in", pipe.string()});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  // The message must contain the pipe path followed by the reason.
  EXPECT_NE(result.err.find(pipe.string() + ": not a regular file; named pipes and devices are not accepted"),
            std::string::npos)
    << result.err;
}

// For each case the probe prints the parsed value as "key=value" on stdout, and the test compares
// that text.
TEST(CommandLine, ParsedForms)
{
  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    std::string key;
    std::string expected;
  };
  // A lone flag reads as "1", list values are joined with commas and keep inner spaces, "-0" after
  // an option counts as a value and not as a new option, and "-algorithm:window" is printed under
  // "window".
  const std::vector<Case> cases = {
    {"flag alone", {"-verbose"}, "verbose", "1"},
    {"flag true", {"-verbose", "true"}, "verbose", "1"},
    {"flag false", {"-verbose", "false"}, "verbose", "0"},
    {"list", {"-names", "a", "b c", "d"}, "names", "a,b c,d"},
    {"negative number is a value", {"-tolerance", "-0"}, "tolerance", "-0"},
    {"duplicate option: last wins", {"-count", "5", "-count", "6"}, "count", "6"},
    {"subsection option", {"-algorithm:window", "2.5"}, "window", "2.5"},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args{"-action", "read"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = runProbe(args);
    ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.err;
    // The "<absent>" marker tells a missing key apart from an empty value.
    std::string value = "<absent>";
    for (const auto& line : lines(result.out))
    {
      // rfind at position 0 is a prefix test, and later lines overwrite earlier ones. For key
      // "count" and the line "count=6", substr(6) gives "6".
      if (line.rfind(c.key + "=", 0) == 0) value = line.substr(c.key.size() + 1);
    }
    EXPECT_EQ(value, c.expected) << c.name;
  }
}

TEST(CommandLine, DuplicateOptionWarnsNamingTheIgnoredValue)
{
  const auto result = runProbe({"-action", "read", "-count", "5", "-count", "6"});
  // Both the kept and the dropped value must appear in the warning.
  EXPECT_TRUE(hasLine(result.err, "Warning: Duplicate parameter '-count' given. Using last occurrence with value '6' "
                                  "(ignoring '5')."))
    << result.err;
}

TEST(CommandLine, SingleValueOptionLeavesExtraValuesAsTrailingText)
{
  // "x0" before the first option, and "x1" and "x2" after the single value of "-count", are
  // collected in order into one trailing list, which fails the run with code 6.
  const auto result = runProbe({"x0", "-action", "read", "-count", "5", "x1", "x2"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_TRUE(hasLine(result.err, "Trailing text argument(s) '[x0, x1, x2]' given. Aborting!")) << result.err;
}

TEST(LogFile, FrameworkMessagesGoToTheLogWithTheToolPrefix)
{
  ScratchDir dir;
  const auto log = dir / "x.log";
  const auto result = runProbe({"-action", "warn", "-log", log.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto log_lines = lines(readFile(log));
  // The probe emits one warning, so the log must hold exactly that line.
  ASSERT_EQ(log_lines.size(), 1u) << readFile(log);
  // "yyyy-mm-dd hh:mm:ss FrameworkProbe:1:: Warning: probe warning"
  EXPECT_TRUE(std::regex_match(log_lines[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} FrameworkProbe:1:: Warning: probe warning)")))
    << log_lines[0];
  // The duration line goes only to the console and must not reach the log file.
  EXPECT_EQ(readFile(log).find(" took "), std::string::npos) << "the time line stays on the console";
}

TEST(LogFile, EmptyLogIsRemovedButAPreExistingFileIsKept)
{
  ScratchDir dir;
  const auto log = dir / "quiet.log";
  auto result = runProbe({"-action", "ok", "-log", log.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // A run that logs nothing removes a log file it created itself.
  EXPECT_FALSE(fs::exists(log)) << "a run that logged nothing leaves no log file";

  // The empty file now exists before the run, so the second run must keep it.
  writeFile(log, "");
  result = runProbe({"-action", "ok", "-log", log.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::exists(log)) << "an empty file this run did not create stays";
}

TEST(ProcessingRecord, TestModeFixesTheValues)
{
  // In test mode the software version and the time are fixed, and only the mode parameter is
  // recorded; the test checks that count is absent.
  const auto result = runProbe({"-action", "record", "-test"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "software=FrameworkProbe version_string")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "time=1999-12-31 23:59:59")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "meta=parameter: mode=test_mode")) << result.out;
  EXPECT_EQ(result.out.find("meta=parameter: count"), std::string::npos) << result.out;
}

TEST(ProcessingRecord, NormalRunRecordsEveryFinalParameter)
{
  // A normal run records the value given on the command line and the default of the subsection
  // parameter under its full "algorithm:window" key.
  const auto result = runProbe({"-action", "record", "-count", "9"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "meta=parameter: count=9")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "meta=parameter: algorithm:window=10")) << result.out;
  // The fixed test-mode version text must not appear outside test mode.
  EXPECT_EQ(result.out.find("version_string"), std::string::npos);
}

TEST(ProcessingRecord, AttachedToMapsAndOneSharedCopyPerExperiment)
{
  // The attach action adds the record to the maps; "records=1,1,shared" is what the probe prints
  // when both maps point to one shared copy.
  auto result = runProbe({"-action", "attach", "-test"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "column=run1.mzML")) << "test mode strips the folders: " << result.out;
  EXPECT_TRUE(hasLine(result.out, "records=1,1,shared")) << result.out;
  result = runProbe({"-action", "attach"});
  // Without "-test" the full path stays in the column name.
  EXPECT_TRUE(hasLine(result.out, "column=/some/folder/run1.mzML")) << result.out;
}
