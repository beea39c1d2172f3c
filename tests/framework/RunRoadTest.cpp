/*
 * Runs the probe tool through the framework's run path and checks what each way of ending
 * produces. Covered are the exit code and error line for each exception the probe can throw, the
 * time line after returned codes, command-line refusals that print usage text, registry lookup,
 * and the update check controlled through environment variables. Every check reads the probe's
 * standard output and standard error. The last test instead calls the thread setting of DRUVBase
 * inside this test process.
 */
#include "ProbeRunner.h"

#include <algorithm>

#include <zelvor/base/ThreadBudget.h>
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <omp.h>
#include <regex>

using namespace ZelvorTest;

namespace
{
  // One probe action throw:<exception>, with the exit code and the whole standard-error line it
  // must produce.
  struct ExceptionCase
  {
    std::string exception;
    int exit_code;
    std::string error_line;
  };

  // Several exceptions share a code: 12 for the two parameter-request faults, 8 for the
  // unexpected-internal group and the standard library exception, and 6 for invalid parameters,
  // including the message with an embedded NUL that the expected line shows escaped as \x00.
  const std::vector<ExceptionCase> exception_cases = {
    {"UnableToCreateFile", 5, "Error: Unable to write file (out.txt)"},
    {"FileNotFound", 1, "Error: File not found (x.mzML)"},
    {"ExternalExecutableNotFound", 14, "Error: Executable not found (comet)"},
    {"FileNotReadable", 2, "Error: File not readable (x.mzML)"},
    {"FileEmpty", 4, "Error: File empty (x.mzML)"},
    {"ParseError", 3, "Error: Unable to read file (x.mzML: unexpected end)"},
    {"RequiredParameterNotGiven", 7, "Error: The required parameter 'in' was not given or is empty!"},
    {"InvalidParameter", 6, "Invalid parameter: bad value"},
    {"UnregisteredParameter", 12, "Internal error: Request for unregistered parameter 'foo'"},
    {"WrongParameterType", 12, "Internal error: Request for parameter with wrong type 'bar'"},
    {"FileNotWritable", 8, "Error: Unexpected internal error (out.txt)"},
    {"InvalidValue", 8, "Error: Unexpected internal error (odd value)"},
    {"ConversionError", 8, "Error: Unexpected internal error (not a number)"},
    {"NotImplemented", 8, "Error: Unexpected internal error (later)"},
    {"IncompatibleInput", 11, "Error: Incompatible input (TSF data)"},
    {"NoResult", 13, "Error: No result (nothing passed)"},
    {"ToolFailure", 10, "Parameter error: no bins."},
    {"NulInMessage", 6, "Invalid parameter: a\\x00b cut?"},
    {"LongMessage", 3, "Error: Unable to read file (x.mzML: " + std::string(16384 - 8, 'A') + "... (100008 bytes))"},
    {"std", 8, "Error: Unexpected internal error (map::at)"},
  };
} // namespace

TEST(RunRoad, EachCaughtExceptionMapsToItsExitCodeAndErrorLine)
{
  for (const auto& c : exception_cases)
  {
    const auto result = runProbe({"-action", "throw:" + c.exception});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.exception << "\n" << result.err;
    EXPECT_TRUE(hasLine(result.err, c.error_line)) << c.exception << " wrote:\n" << result.err;
    // No exception path may print the time line on standard output.
    EXPECT_EQ(result.out.find(" took "), std::string::npos) << "no time line after an exception: " << result.out;
  }
}

// A tool's refusal whose cause was reported where it was found ends with its code and no error line.
TEST(RunRoad, ToolFailureWithoutMessageWritesNoErrorLine)
{
  const auto result = runProbe({"-action", "throw:ToolFailureReported"});
  EXPECT_EQ(result.exit_code, 11) << result.err;
  // Standard error must be entirely empty, not just free of an error line.
  EXPECT_EQ(result.err, "") << result.err;
}

TEST(RunRoad, RequiredParameterNameAlreadyQuotedIsNotQuotedAgain)
{
  const auto result = runProbe({"-action", "required"});
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_TRUE(hasLine(result.err, "Error: The required parameter 'out/out_dir' was not given or is empty!"))
    << result.err;
}

TEST(RunRoad, ReturnedCodesEndWithTheTimeLine)
{
  // The regex also accepts a time line without the memory part, so the check after it is what
  // requires that part.
  const std::regex time_line(R"(FrameworkProbe took .+(; Peak Memory Usage: \d+ MB)?\.)");
  // Returned codes, unlike thrown ones, must still end standard output with the time line, whether
  // zero or not.
  for (int code : {0, 10, 11, 13})
  {
    const auto result = runProbe({"-action", "return:" + std::to_string(code)});
    EXPECT_EQ(result.exit_code, code) << result.err;
    const auto out_lines = lines(result.out);
    ASSERT_FALSE(out_lines.empty()) << result.err;
    EXPECT_TRUE(std::regex_match(out_lines.back(), time_line)) << out_lines.back();
    EXPECT_NE(out_lines.back().find("; Peak Memory Usage: "), std::string::npos) << out_lines.back();
  }
}

TEST(RunRoad, GetterFailuresOfTheToolMapToInternalFault)
{
  auto result = runProbe({"-action", "unregistered"});
  EXPECT_EQ(result.exit_code, 12);
  EXPECT_TRUE(hasLine(result.err, "Internal error: Request for unregistered parameter 'no_such_option'")) << result.err;
  result = runProbe({"-action", "wrongtype"});
  EXPECT_EQ(result.exit_code, 12);
  EXPECT_TRUE(hasLine(result.err, "Internal error: Request for parameter with wrong type 'mode'")) << result.err;
}

TEST(RunRoad, CommandLineStopsBeforeTheWork)
{
  struct Case
  {
    std::vector<std::string> args;
    int exit_code;
    std::string error_line; // empty: no error line expected
  };
  // Every case must print usage text; --help wins over an unknown option after it, and the
  // unknown-option list must show -bar before -foo although -foo was given first.
  const std::vector<Case> cases = {
    {{}, 6, "No options given. Aborting!"},
    {{"--help"}, 0, ""},
    {{"--help", "-bogus"}, 0, ""},
    {{"-bogus"}, 6, "Unknown option(s) '[-bogus]' given. Aborting!"},
    {{"-foo", "-bar"}, 6, "Unknown option(s) '[-bar, -foo]' given. Aborting!"},
    {{"stray", "-action", "ok"}, 6, "Trailing text argument(s) '[stray]' given. Aborting!"},
    {{"-threads", "abc"}, 6, ""},
    {{"-threads", "99999999999"}, 6, ""},
    {{"-verbose", "maybe"}, 6,
     "Invalid parameter values (InvalidParameter): Command line error: Trailing arguments after flag '-verbose': "
     "maybe. Aborting!"},
  };
  for (const auto& c : cases)
  {
    const auto result = runProbe(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << testing::PrintToString(c.args) << "\n" << result.err;
    if (!c.error_line.empty())
    {
      EXPECT_TRUE(hasLine(result.err, c.error_line)) << testing::PrintToString(c.args) << "\n" << result.err;
    }
    EXPECT_NE(result.err.find("Usage:"), std::string::npos) << "usage text expected";
    EXPECT_EQ(result.out.find(" took "), std::string::npos);
  }
}

// 99999999999 does not fit a 32-bit int, and the error line must say that a conversion failed.
TEST(RunRoad, ThreadsConversionErrorNamesTheProblem)
{
  const auto result = runProbe({"-threads", "99999999999"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("Invalid parameter values (ConversionError): "), std::string::npos) << result.err;
}

TEST(RunRoad, ToolMissingFromTheRegistryEndsWithAnErrorNotAnAbort)
{
  ScratchDir empty_registry;
  // The probe is registered only in the test registry folder; without it the base registry lacks it.
  const auto result = runProbe({"-action", "ok"}, {{"ZELVOR_TOOL_REGISTRY_PATH", empty_registry.path().string()}});
  EXPECT_EQ(result.exit_code, 12) << result.err;
  EXPECT_NE(result.err.find("Error: The tool 'FrameworkProbe' is not in the DRUV tool registry at '"),
            std::string::npos)
    << result.err;
}

TEST(RunRoad, UpdateCheckRunsOnlyWhenTheVariableIsUnsetOrOFFAndNeverInTestMode)
{
  struct Case
  {
    std::string value; // "<unset>" removes the variable
    std::vector<std::string> extra;
    bool runs;
  };
  // Only an unset variable or the exact text "OFF" lets the check run; lower-case off, 1 and the
  // empty string turn it off, and -test stops it even when the variable is unset.
  const std::vector<Case> cases = {
    {"<unset>", {}, true}, {"OFF", {}, true}, {"off", {}, false}, {"1", {}, false}, {"", {}, false},
    {"<unset>", {"-test"}, false},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args{"-action", "ok", "-debug", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The "<unset>" case maps to UNSET, and every other case passes its text as the value, the
    // empty string included.
    const auto result = runProbe(args, {{"ZELVOR_DISABLE_UPDATE_CHECK", c.value == "<unset>" ? UNSET : c.value}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Whether the check ran is judged only by the text "Update check" on standard error.
    const bool ran = result.err.find("Update check") != std::string::npos;
    EXPECT_EQ(ran, c.runs) << "ZELVOR_DISABLE_UPDATE_CHECK=" << c.value << "\n" << result.err;
  }
}

TEST(RunRoad, EmptyRegistryVariableNeverReadsTheCurrentFolder)
{
  ScratchDir cwd;
  writeFile(cwd / "local.tsv", "FrameworkProbe\tTesting\n");
  // An empty registry variable must still fail the lookup even though the current folder holds a
  // local.tsv listing the probe, so the current folder is never searched.
  const auto result = runProbe({"-action", "ok"}, {{"ZELVOR_TOOL_REGISTRY_PATH", ""}}, cwd.path());
  EXPECT_EQ(result.exit_code, 12) << result.err;
  EXPECT_NE(result.err.find("is not in the DRUV tool registry"), std::string::npos) << result.err;
}

TEST(RunRoad, ThreadCountFromTheOption)
{
  // With 16 requested, an 8-processor machine is expected to get 8 threads, and OpenMP's default
  // team size must follow the same value.
  Zelvor::DRUVBase::setMaxNumberOfThreads(16);
  EXPECT_EQ(static_cast<int>(Zelvor::ThreadBudget::threads()), std::min(16, omp_get_num_procs()))
    << "a positive count, at most the processors";
  EXPECT_EQ(omp_get_max_threads(), std::min(16, omp_get_num_procs())) << "OpenMP's default team follows";
  Zelvor::DRUVBase::setMaxNumberOfThreads(0);
  const int all = static_cast<int>(Zelvor::ThreadBudget::threads());
  EXPECT_GE(all, 1);
  EXPECT_LE(all, omp_get_num_procs()) << "0 means the physical cores, at most the processors";
  // A negative count must act like 0 and give the same thread count as the call before.
  Zelvor::DRUVBase::setMaxNumberOfThreads(-3);
  EXPECT_EQ(static_cast<int>(Zelvor::ThreadBudget::threads()), all);
}
