// Base of tools that run an external program.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class DRUVExternalToolBase : public DRUVBase
  {
  public:
    DRUVExternalToolBase(const std::string& name, const std::string& description,
                         const std::vector<Citation>& citations = {}, bool toolhandler_test = true);

    // Looks for `executable` (a bare name) in the third-party folders of the data path;
    // on success it is replaced by the full path.
    [[nodiscard]] static bool findThirdPartyExecutable(std::string& executable);
    [[nodiscard]] static bool findThirdPartyExecutable(std::string& executable, const std::vector<std::string>& locations);
    // The subfolders of <data path>/THIRDPARTY, each ending in '/'.
    static std::vector<std::string> getThirdPartyToolLocations();
    static std::vector<std::string> getThirdPartyToolLocations(const std::string& data_path);

  protected:
    // The search path first, then the third-party folders.
    bool findExecutable_(std::string& executable) const override;

    // Runs the program (argument list, never a shell) and waits for it. SUCCESS, or
    // EXTERNAL_PROGRAM_FAILED when it failed, EXTERNAL_PROGRAM_MISSING when it could not start.
    ExitCodes runExternalProcess_(const std::string& executable, const StringList& arguments, std::string& proc_stdout,
                                  std::string& proc_stderr, const std::string& working_dir = "",
                                  const std::map<std::string, std::string>& environment = {}) const;
    ExitCodes runExternalProcess_(const std::string& executable, const StringList& arguments,
                                  const std::string& working_dir = "",
                                  const std::map<std::string, std::string>& environment = {}) const;
  };
} // namespace Zelvor
