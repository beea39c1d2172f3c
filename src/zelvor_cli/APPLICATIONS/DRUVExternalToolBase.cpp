/*
 * Locates and runs external programs for tools built on DRUVBase. An executable is looked up on
 * the search path first, then as a bare name in each subfolder of <data path>/THIRDPARTY, where
 * the first existing non-directory match wins. runExternalProcess_ starts a program from an
 * argument list and collects its stdout and stderr. At debug level 4 or above it echoes the output
 * live; otherwise it logs the output as errors when the run fails. It then maps the process state
 * to an exit code.
 */
#include <zelvor_cli/APPLICATIONS/DRUVExternalToolBase.h>

#include <zelvor/base/ExternalProcess.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>

namespace Zelvor
{
  DRUVExternalToolBase::DRUVExternalToolBase(const std::string& name, const std::string& description,
                                             const std::vector<Citation>& citations, bool toolhandler_test) :
    DRUVBase(name, description, citations, toolhandler_test)
  {
  }

  bool DRUVExternalToolBase::findExecutable_(std::string& executable) const
  {
    // The third-party folders are searched only when File::findExecutable fails.
    return File::findExecutable(executable) || findThirdPartyExecutable(executable);
  }

  namespace
  {
    bool isBareName(const std::string& name)
    {
      // A name containing a slash or backslash counts as a path and is never looked up in
      // third-party folders. An empty name fails too.
      return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
    }
  } // namespace

  bool DRUVExternalToolBase::findThirdPartyExecutable(std::string& executable)
  {
    if (!isBareName(executable)) return false;
    return findThirdPartyExecutable(executable, getThirdPartyToolLocations(File::getZelvorDataPath()));
  }

  bool DRUVExternalToolBase::findThirdPartyExecutable(std::string& executable, const std::vector<std::string>& locations)
  {
    if (!isBareName(executable)) return false;
    // Folders are tried in list order, and the first match wins. For example, location
    // "/d/THIRDPARTY/X/" with "prog" tries "/d/THIRDPARTY/X/prog".
    for (const auto& location : locations)
    {
      const std::string candidate = location + executable;
      if (File::exists(candidate) && !File::isDirectory(candidate))
      {
        // executable is changed only on success.
        executable = candidate;
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> DRUVExternalToolBase::getThirdPartyToolLocations()
  {
    return getThirdPartyToolLocations(File::getZelvorDataPath());
  }

  std::vector<std::string> DRUVExternalToolBase::getThirdPartyToolLocations(const std::string& data_path)
  {
    std::vector<std::string> locations = File::listDirectories(data_path + "/THIRDPARTY");
    for (auto& location : locations)
    {
      // The trailing '/' lets candidates be built by plain concatenation. An empty entry becomes
      // "/".
      if (location.empty() || location.back() != '/') location += '/';
    }
    return locations;
  }

  DRUVBase::ExitCodes DRUVExternalToolBase::runExternalProcess_(const std::string& executable,
                                                                const StringList& arguments, std::string& proc_stdout,
                                                                std::string& proc_stderr,
                                                                const std::string& working_dir,
                                                                const std::map<std::string, std::string>& environment) const
  {
    proc_stdout.clear();
    proc_stderr.clear();
    // At debug level 4 and above, output goes to the log as it arrives, so it is not repeated on
    // failure.
    const bool show_live = debug_level_ >= 4;
    ExternalProcess process(
      [&](const std::string& text) {
        // Appends to the caller's strings as output arrives. They were cleared above, so they hold
        // only this run's output.
        proc_stdout += text;
        if (show_live) getThreadLocalLogInfo() << text << std::flush;
      },
      [&](const std::string& text) {
        proc_stderr += text;
        if (show_live) getThreadLocalLogInfo() << text << std::flush;
      });
    std::string error_message;
    const auto state = process.run(executable, arguments, working_dir, true, ExternalProcess::IO_MODE::READ_BOTH,
                                   environment, error_message);
    // On failure, the full output is logged once, unless it was already shown live.
    if (!show_live && state != ExternalProcess::RETURNSTATE::SUCCESS)
    {
      writeLogError_("Standard output: " + proc_stdout);
      writeLogError_("Standard error: " + proc_stderr);
    }
    // Each listed state returns. The throw below is reached only by a state value outside these
    // cases.
    switch (state)
    {
      case ExternalProcess::RETURNSTATE::SUCCESS:
        return SUCCESS;
      case ExternalProcess::RETURNSTATE::NONZERO_EXIT:
      case ExternalProcess::RETURNSTATE::CRASH:
        return EXTERNAL_PROGRAM_FAILED;
      case ExternalProcess::RETURNSTATE::FAILED_TO_START:
        return EXTERNAL_PROGRAM_MISSING;
    }
    throw Exception::InternalToolError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Unknown return state of external process.");
  }

  // Same run with the output collected into locals and discarded.
  DRUVBase::ExitCodes DRUVExternalToolBase::runExternalProcess_(const std::string& executable,
                                                                const StringList& arguments,
                                                                const std::string& working_dir,
                                                                const std::map<std::string, std::string>& environment) const
  {
    std::string proc_stdout;
    std::string proc_stderr;
    return runExternalProcess_(executable, arguments, proc_stdout, proc_stderr, working_dir, environment);
  }
} // namespace Zelvor
