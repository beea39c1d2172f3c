// The run road of every tool: construction, main and the mapping of failures to exit codes.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>
#include <zelvor_cli/APPLICATIONS/ToolHandler.h>

#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/StopWatch.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/base/SystemSettings.h>
#include <zelvor/base/TerminationCleanup.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/base/UniqueIdGenerator.h>
#include <zelvor/base/UpdateCheck.h>
#include <zelvor/base/VersionInfo.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/parquet/ArrowThreadPool.h>
#include <zelvor/kernel/MatrixThreads.h>

#include <omp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

#ifndef ZELVOR_DOCUMENTATION_BASE
// The documentation base can be set at build time; getDocumentationURL builds the tool pages under
// it.
#define ZELVOR_DOCUMENTATION_BASE "https://docs.zelvor.org"
#endif

namespace Zelvor
{
  const char* const DRUVBase::TAG_ADVANCED = "advanced";
  const char* const DRUVBase::TAG_INPUT_FILE = "input file";
  const char* const DRUVBase::TAG_OUTPUT_DIR = "output dir";
  const char* const DRUVBase::TAG_OUTPUT_FILE = "output file";
  const char* const DRUVBase::TAG_OUTPUT_PREFIX = "output prefix";
  const char* const DRUVBase::TAG_REQUIRED = "required";

  // The suite's citation record: authors, title, journal and DOI.
  const Citation DRUVBase::cite_zelvor = {
    "Vanterpool K, Osei-Mensah A, Lindqvist H, et al",
    "Zelvor: an open framework of command-line tools for LC-MS proteomics",
    "Journal of Proteome Informatics (2026)",
    "10.5281/zenodo.14226"};

  // Computed once, during static initialization, as .DRUV.ini in the home path that SystemSettings
  // reports.
  std::string DRUVBase::druv_ini_file_ = SystemSettings::getZelvorHomePath() + "/.DRUV.ini";

  namespace Internal
  {
    // Writes one "Error: " line to the calling thread's error log with the message unchanged.
    void reportUnmappedFailure(const char* message)
    {
      getThreadLocalLogError() << "Error: " << message << std::endl;
    }
  } // namespace Internal

  // log_ starts as an ofstream that is not yet open. When toolhandler_test is set, the registry
  // lookup tells an empty registry apart from a missing entry, so the thrown message names the
  // right cause.
  DRUVBase::DRUVBase(const std::string& tool_name, const std::string& tool_description,
                     const std::vector<Citation>& citations, bool toolhandler_test) :
    tool_name_(tool_name),
    tool_description_(tool_description),
    log_(std::make_unique<std::ofstream>()),
    citations_(citations),
    toolhandler_test_(toolhandler_test)
  {
    version_ = VersionInfo::getVersion();
    // The version, then the build time, then ", Revision: <rev>" unless the revision is empty or
    // "exported".
    verbose_version_ = version_ + " " + VersionInfo::getTime();
    const std::string revision = VersionInfo::getRevision();
    if (!revision.empty() && revision != "exported")
    {
      verbose_version_ += ", Revision: " + revision;
    }

    if (toolhandler_test_)
    {
      const auto& registry = ToolHandler::getDRUVToolListRef();
      if (registry.find(tool_name_) == registry.end())
      {
        const std::string registry_dir = ToolHandler::getToolRegistryPath();
        // An empty registry means the registry files themselves are missing or unreadable, so
        // every tool would fail this lookup.
        if (registry.empty())
        {
          throw Exception::InvalidValue(
            __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
            "The DRUV tool registry at '" + registry_dir +
              "' is empty or unreadable, so no tool can be looked up. This installation is incomplete: it needs the "
              "*.tsv files of the 'share' component (or, for Zelvor installed in layers, of the component that "
              "installs the tools).",
            tool_name_);
        }
        throw Exception::InvalidValue(
          __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
          "The tool '" + tool_name_ + "' is not in the DRUV tool registry at '" + registry_dir +
            "'. A tool of the suite itself is declared in the suite's build description, which both builds it and "
            "generates its registry line. A tool built outside the suite registers itself by installing a "
            "tab-separated '<tool name>\\t<category>' line in a *.tsv file of that directory, or of a directory named "
            "by the environment variable ZELVOR_TOOL_REGISTRY_PATH, with no rebuild of the suite. A tool that is not "
            "meant to be registered passes toolhandler_test = false to the DRUVBase constructor.",
          tool_name_);
      }
    }
  }

  DRUVBase::~DRUVBase()
  {
    // A log file that this run never wrote to does not remain.
    try
    {
      // The name is read from the parameter "log" again; an unset parameter gives an empty name
      // and skips both steps.
      const std::string log_file = getParam_("log").isEmpty() ? std::string() : getParam_("log").toString(true);
      if (!log_file.empty() && log_ && log_->is_open())
      {
        // Closing first flushes buffered text, so a log that received lines is not judged empty by
        // File::empty below.
        log_->close();
      }
      if (!log_file.empty() && log_created_ && File::empty(log_file))
      {
        (void)File::remove(log_file); // best effort: an empty log file is only clutter
      }
    }
    catch (...)
    {
      // destructors never throw
    }
  }

  const std::string& DRUVBase::toolName_() const
  {
    return tool_name_;
  }

  const std::string& DRUVBase::getIniLocation_() const
  {
    return ini_location_;
  }

  std::string DRUVBase::getToolPrefix() const
  {
    return tool_name_ + ":1:";
  }

  namespace
  {
    // The one place the thread budget is set, at start-up: it sizes the core's thread pool, which
    // every parallel stage runs on; the libraries' own process-wide counts (OpenMP's default team,
    // Arrow's pool) get the same. Eigen's products stay on the calling thread, which may be one of
    // the pool's: a team of their own would go beyond the budget. The boosted trees train on one
    // thread, whose sums do not depend on the count.
    void applyThreadBudget(int threads)
    {
      ThreadBudget::set(static_cast<unsigned>(threads));
      omp_set_num_threads(threads);
      setArrowThreadPoolCapacity(static_cast<unsigned>(threads));
      setMatrixThreads(1);
    }
  } // namespace

  void DRUVBase::setMaxNumberOfThreads(int n)
  {
    // The processor count is clamped to at least 1, so the comparisons below never use zero.
    const int processors = std::max(1, omp_get_num_procs());
    // For example, -threads 64 on 8 processors warns and uses 8, while -threads 4 uses 4 with no
    // warning.
    if (n > 0)
    {
      // More threads than processors gain nothing, and an absurd count cannot be created at all.
      if (n > processors)
      {
        getGlobalLogWarn() << "Warning: -threads " << n << " is more than the " << processors
                           << " processors this run may use; using " << processors << " threads." << std::endl;
        n = processors;
      }
      applyThreadBudget(n);
      return;
    }
    // For n of 0 or less: the physical cores SysInfo reports (at least 1), capped at the
    // processors; e.g. 16 processors with 8 physical cores gives 8.
    std::vector<int> ids;
    const int cores = std::max(1, static_cast<int>(SysInfo::getAvailablePhysicalCores(ids)));
    applyThreadBudget(std::min(processors, cores));
  }

  std::string DRUVBase::getDocumentationURL() const
  {
    const auto version = VersionInfo::getVersionStruct();
    const std::string base = ZELVOR_DOCUMENTATION_BASE;
    // A pre-release build links to the nightly pages; a release links to its own folder, e.g.
    // version 3.1.2 gives /doxygen/release/3.1.2/html/DRUV_<tool>.html under the base.
    if (!version.pre_release_identifier.empty())
    {
      return base + "/doxygen/nightly/html/DRUV_" + tool_name_ + ".html";
    }
    return base + "/doxygen/release/" + std::to_string(version.version_major) + "." +
           std::to_string(version.version_minor) + "." + std::to_string(version.version_patch) + "/html/DRUV_" +
           tool_name_ + ".html";
  }

  bool DRUVBase::findExecutable_(std::string& executable) const
  {
    return File::findExecutable(executable);
  }

  Param DRUVBase::getSubsectionDefaults_(const std::string& /*section*/) const
  {
    // The base class has no subsection defaults to give, so any call that reaches it throws
    // NotImplemented.
    throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "");
  }

  namespace
  {
    // The debug line that follows the error line of a caught exception.
    std::string errorLocation(const Exception::BaseException& e, const char* ending)
    {
      // Uses the line, file and function stored in the exception, that is, where it was thrown,
      // not the catch site.
      return "Error occurred in line " + std::to_string(e.getLine()) + " of file " + e.getFile() +
             " (in function: " + e.getFunction() + ")" + ending;
    }

    // An exception's message as the error line shows it: a NUL no longer ends it, control bytes
    // (but newline and tab) are escaped, and a message beyond 16 KiB is cut short.
    std::string messageOf(const std::exception& e)
    {
      // A core exception's own message is preferred; when that message is empty, and for any other
      // standard exception, what() is used.
      const auto* own = dynamic_cast<const Exception::BaseException*>(&e);
      const std::string text = own && !own->getMessage().empty() ? own->getMessage() : std::string(e.what());
      constexpr std::size_t max_bytes = 16 * 1024;
      const std::string shown = FileHandler::displayText(text);
      // The size test applies to the displayed text after escaping, so the escapes count against
      // the 16 KiB.
      return shown.size() > max_bytes ? StringUtils::shownText(shown, max_bytes) : shown;
    }

    bool updateCheckEnabled()
    {
      const char* value = std::getenv("ZELVOR_DISABLE_UPDATE_CHECK");
      // The check runs when the variable is unset or is exactly "OFF"; any other value, "off" or
      // "1" included, turns it off.
      return value == nullptr || std::string(value) == "OFF";
    }
  } // namespace

  // Tool options are registered first, then a blank line, a heading and the common options, so the
  // usage text lists the common block after the tool's own options.
  DRUVBase::ExitCodes DRUVBase::main(int argc, const char** argv)
  {
    // A file-size limit must not kill the tool: the write then fails with its error (EFBIG),
    // which names the cause, and the temporary is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM and SIGINT remove the run's temporaries and locks before the process ends.
    TerminationCleanup::install();
    registerToolOptions_();

    addEmptyLine_();
    const auto& registry = ToolHandler::getDRUVToolListRef();
    // The heading depends on whether the tool name is in the registry: registered tools show DRUV,
    // others UTIL.
    addText_(registry.count(tool_name_) ? "Common DRUV options:" : "Common UTIL options:");
    registerCommonOptions_();

    // A returned code means the run ends here (help, bad, unknown or trailing arguments), with no
    // parameter file read.
    if (auto code = parseCommandLineOptions_(argc, argv)) return *code;
    ExitCodes result = SUCCESS;
    try
    {
      // Every exception out of run_ is turned into an exit code here, so main itself returns a
      // code instead of propagating it.
      result = run_(argc, argv);
    }
    catch (...)
    {
      // The code must be taken inside the catch, because exitCodeForCurrentException_ rethrows the
      // exception in flight; the created output folders are removed afterwards.
      const ExitCodes code = exitCodeForCurrentException_();
      removeMadeOutputFolders_();
      return code;
    }
    // A failing code returned by main_ also removes the folders the run created, just as an
    // exception does.
    if (result != SUCCESS) removeMadeOutputFolders_();

    if (log_)
    {
      log_->close();
    }
    return result;
  }

  std::optional<DRUVBase::ExitCodes> DRUVBase::parseCommandLineOptions_(int argc, const char** argv)
  {
    // Console debug output stays off until the debug option is read, so parsing itself prints no
    // debug lines.
    setConsoleDebugLogging(false);
    try
    {
      // Free text is collected under the key "misc" and unrecognized options under "unknown"; both
      // are refused below.
      param_cmdline_ = parseCommandLine_(argc, argv, "misc", "unknown");
    }
    catch (const Exception::BaseException& e)
    {
      writeLogError_(std::string("Invalid parameter values (") + e.getName() + "): " + e.what() + ". Aborting!");
      printUsage_();
      // The usage text follows the error message, so the option list comes after the reason for
      // stopping.
      return BAD_PARAMETERS;
    }

    // param_ starts as the command line alone; mergeParameters_ later adds the parameter-file
    // sections.
    param_ = param_cmdline_;
    ini_location_ = getToolPrefix();

    // First read of debug, from the command line only; run_ reads it again after the parameter
    // file is merged.
    debug_level_ = getParamAsInt_("debug", 0);
    setConsoleDebugLogging(debug_level_ > 0);
    writeDebug_("Debug level: " + std::to_string(debug_level_), 1);

    std::string echo;
    // Arguments that contain a space are quoted with escaping, e.g. my file.mzML is echoed as "my
    // file.mzML".
    for (int i = 0; i < argc; ++i)
    {
      std::string argument = argv[i];
      if (argument.find(' ') != std::string::npos)
      {
        StringUtils::quoteText(argument, '"', StringUtils::QuoteMethod::ESCAPE);
      }
      echo += (i > 0 ? " " : "") + argument;
    }
    writeDebug_(" >> " + echo, 1);

    // An argc of 1 means the program name alone, with no options.
    if (argc == 1)
    {
      printUsage_();
      writeLogError_("No options given. Aborting!");
      return BAD_PARAMETERS;
    }

    // A flag counts only when it is present on the command line and set; param_cmdline_ holds
    // nothing from a parameter file.
    const auto given = [this](const char* flag) { return param_cmdline_.exists(flag) && getFlag(param_cmdline_, flag); };
    // Help is checked before unknown and trailing arguments, so --help with a typo elsewhere still
    // prints usage and returns SUCCESS.
    if (given("-help") || given("-helphelp"))
    {
      printUsage_();
      return SUCCESS;
    }
    if (param_cmdline_.exists("unknown"))
    {
      writeLogError_("Unknown option(s) '" + getParamAsString_("unknown") + "' given. Aborting!");
      printUsage_();
      return BAD_PARAMETERS;
    }
    if (param_cmdline_.exists("misc"))
    {
      writeLogError_("Trailing text argument(s) '" + getParamAsString_("misc") + "' given. Aborting!");
      printUsage_();
      return BAD_PARAMETERS;
    }

    return std::nullopt;
  }

  DRUVBase::ExitCodes DRUVBase::run_(int argc, const char** argv)
  {
    if (auto code = handleWriteCommands_())
    {
      return *code;
    }
    if (!loadParameterFile_())
    {
      return BAD_PARAMETERS;
    }
    if (!mergeParameters_())
    {
      return BAD_PARAMETERS;
    }

    refuseOutputsOverInputs_();
    lockFilesThisRunWrites_();

    // Test mode seeds the id generator with a fixed number and also skips the update check below.
    if (getFlag_("test"))
    {
      test_mode_ = true;
      UniqueIdGenerator::setSeed(19991231235959ULL);
    }

    if (!test_mode_ && updateCheckEnabled())
    {
      // The update check gets the command-line debug level, read before any parameter file.
      UpdateCheck::run(tool_name_, version_, debug_level_);
    }

    // Read again now that param_ holds the parameter file, which may change the level taken from
    // the command line.
    debug_level_ = getParamAsInt_("debug", 0);
    setConsoleDebugLogging(debug_level_ > 0);
    writeDebug_("Debug level (after ini file): " + std::to_string(debug_level_), 1);

    // Progress to the command line is the default; setting no_progress leaves log_type_ at
    // NO_PROGRESS.
    if (!getFlag_("no_progress"))
    {
      log_type_ = ProgressLogger::COMMAND_LINE;
    }

    // Defaults to 1 when not given; 0 selects the available physical cores in
    // setMaxNumberOfThreads.
    setMaxNumberOfThreads(getParamAsInt_("threads", 1));

    StopWatch stop_watch;
    stop_watch.start();
    ExitCodes result = SUCCESS;
    try
    {
      result = main_(argc, argv);
    }
    catch (...)
    {
      writeUnreadParameters_();
      throw;
    }
    stop_watch.stop();
    writeUnreadParameters_();

    // Gives "<tool> took <time>; Peak Memory Usage: <n> MB."; memory is left out when it cannot be
    // read or reads 0, and the kB count is divided by 1024 with truncation, so 1500 kB shows as 1
    // MB.
    std::string time_line = tool_name_ + " took " + stop_watch.toString();
    std::size_t peak_kb = 0;
    if (SysInfo::getProcessPeakMemoryConsumption(peak_kb) && peak_kb != 0)
    {
      time_line += "; Peak Memory Usage: " + std::to_string(peak_kb / 1024) + " MB";
    }
    getThreadLocalLogInfo() << time_line << "." << std::endl;
    return result;
  }

  void DRUVBase::writeUnreadParameters_() const
  {
    // A test hook: the settings of this run that no code read, one key a line.
    const char* target = std::getenv("ZELVOR_UNREAD_PARAMETERS_FILE");
    // An unset or empty variable turns the hook off.
    if (target == nullptr || *target == '\0') return;
    // trunc replaces any list left by an earlier run.
    std::ofstream out(target, std::ios::trunc);
    for (const std::string& key : param_.unreadKeys()) out << key << '\n';
    // One check after the loop catches both a file that could not be opened and a failed write.
    if (!out)
    {
      writeLogWarn_(std::string("Warning: could not write the unread parameters to ") + target);
    }
  }

  // The exception name is fixed to "ToolFailure"; code_ carries the exit code that
  // exitCodeForCurrentException_ returns for it.
  DRUVBase::ToolFailure::ToolFailure(const char* file, int line, const char* function, ExitCodes code,
                                     const std::string& message)
    : BaseException(file, line, function, "ToolFailure", message), code_(code)
  {
  }

  // Works only inside a catch: the bare throw rethrows the exception in flight, and the clauses
  // sort it by type. ToolFailure and the specific core types must come before BaseException, and
  // BaseException before std::exception, because an earlier base-class clause would catch the
  // derived ones.
  DRUVBase::ExitCodes DRUVBase::exitCodeForCurrentException_()
  {
    try
    {
      throw;
    }
    catch (const ToolFailure& e)
    {
      // An empty message writes no error line, since the cause was reported where it was found;
      // the debug location is still written.
      if (!e.getMessage().empty()) writeLogError_(messageOf(e));
      writeDebug_(errorLocation(e, ") !"), 1);
      return e.code();
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      writeLogError_(std::string("Error: Unable to write file (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ")!"), 1);
      return OUTPUT_NOT_WRITABLE;
    }
    catch (const Exception::FileNotFound& e)
    {
      writeLogError_(std::string("Error: File not found (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return INPUT_NOT_FOUND;
    }
    catch (const Exception::ExternalExecutableNotFound& e)
    {
      writeLogError_(std::string("Error: Executable not found (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return EXTERNAL_PROGRAM_MISSING;
    }
    catch (const Exception::FileNotReadable& e)
    {
      writeLogError_(std::string("Error: File not readable (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return INPUT_UNREADABLE;
    }
    catch (const Exception::FileEmpty& e)
    {
      writeLogError_(std::string("Error: File empty (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return INPUT_EMPTY;
    }
    catch (const Exception::ParseError& e)
    {
      writeLogError_(std::string("Error: Unable to read file (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return INPUT_CORRUPT;
    }
    catch (const Exception::RequiredParameterNotGiven& e)
    {
      std::string name = messageOf(e);
      // The name is quoted unless it already starts with a quote, e.g. in becomes 'in' while 'in'
      // stays as it is.
      if (name.empty() || name.front() != '\'')
      {
        name = "'" + name + "'";
      }
      writeLogError_("Error: The required parameter " + name + " was not given or is empty!");
      writeDebug_(errorLocation(e, ") !"), 1);
      return PARAMETER_MISSING;
    }
    catch (const Exception::InvalidParameter& e)
    {
      writeLogError_(std::string("Invalid parameter: ") + messageOf(e));
      writeDebug_(errorLocation(e, ") !"), 1);
      return BAD_PARAMETERS;
    }
    catch (const Exception::IncompatibleInput& e)
    {
      writeLogError_(std::string("Error: Incompatible input (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return INCOMPATIBLE_INPUT;
    }
    catch (const Exception::NoResult& e)
    {
      writeLogError_(std::string("Error: No result (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return NO_RESULT;
    }
    catch (const Exception::UnregisteredParameter& e)
    {
      // Unregistered names and wrong types come from the tool's own option requests, so they map
      // to INTERNAL_FAULT rather than to a parameter code.
      writeLogError_(std::string("Internal error: Request for unregistered parameter '") + messageOf(e) + "'");
      writeDebug_(errorLocation(e, ") !"), 1);
      return INTERNAL_FAULT;
    }
    catch (const Exception::WrongParameterType& e)
    {
      writeLogError_(std::string("Internal error: Request for parameter with wrong type '") + messageOf(e) + "'");
      writeDebug_(errorLocation(e, ") !"), 1);
      return INTERNAL_FAULT;
    }
    catch (const Exception::BaseException& e)
    {
      writeLogError_(std::string("Error: Unexpected internal error (") + messageOf(e) + ")");
      writeDebug_(errorLocation(e, ") !"), 1);
      return UNEXPECTED_ERROR;
    }
    catch (const std::exception& e)
    {
      // A standard exception carries no file or line, so no debug location is written.
      writeLogError_(std::string("Error: Unexpected internal error (") + messageOf(e) + ")");
      return UNEXPECTED_ERROR;
    }
  }

  void DRUVBase::registerCommonOptions_()
  {
    registerStringOption_("ini", "<file>", "", "Use the given DRUV INI file", false);
    // The log option is advanced, and none of these options is required.
    registerStringOption_("log", "<file>", "", "Name of log file (created only when specified)", false, true);
    parameters_.emplace_back("debug", ParameterInformation::INT, "<n>", ParamValue(0), "Sets the debug level", false,
                             true);
    // Defaults to one thread; 0 selects all available cores, as its help text says.
    parameters_.emplace_back("threads", ParameterInformation::INT, "<n>", ParamValue(1),
                             "Sets the number of threads allowed to be used by the DRUV tool (0 = all available cores)",
                             false, false);
    parameters_.emplace_back("write_ini", ParameterInformation::STRING, "<file>", ParamValue(""),
                             "Writes the default configuration file", false, false);
    parameters_.emplace_back("write_ctd", ParameterInformation::STRING, "<out_dir>", ParamValue(""),
                             "Writes the common tool description file(s) (Toolname(s).ctd) to <out_dir>", false, true);
    registerStringOption_("write_nested_cwl", "<out_dir>", "",
                          "Writes the Common Workflow Language file(s) (Toolname(s).cwl) to <out_dir>", false, true);
    registerStringOption_(
      "write_cwl", "<out_dir>", "",
      "Writes the Common Workflow Language file(s) (Toolname(s).cwl) to <out_dir>, but enforce a flat parameter "
      "hierarchy",
      false, true);
    registerStringOption_("write_nested_json", "<out_dir>", "", "Writes the default configuration file", false, true);
    registerStringOption_("write_json", "<out_dir>", "",
                          "Writes the default configuration file, but compatible to the flat hierarchy", false, true);
    registerFlag_("no_progress", "Disables progress logging to command line", true);
    registerFlag_("force", "Overrides tool-specific checks", true);
    registerFlag_("test", "Enables the test mode (needed for internal use only)", true);
    // parseCommandLineOptions_ looks these two up by the names "-help" and "-helphelp".
    registerFlag_("-help", "Shows options");
    registerFlag_("-helphelp", "Shows all options (including advanced)");
  }
} // namespace Zelvor
