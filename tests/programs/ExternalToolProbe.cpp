// Test-only tool on the external-tool base: runs -exe with -args and returns the base's code.
#include <zelvor_cli/APPLICATIONS/DRUVExternalToolBase.h>

#include <zelvor/base/LogStream.h>

using namespace Zelvor;

class DRUVExternalToolProbe : public DRUVExternalToolBase
{
public:
  DRUVExternalToolProbe() : DRUVExternalToolBase("ExternalToolProbe", "Runs an external program.") {}

protected:
  void registerToolOptions_() override
  {
    // The empty third argument leaves -exe with no default, and the trailing list attaches the
    // "is_executable" tag to it.
    registerInputFile_("exe", "<program>", "", "program to run", true, false, {"is_executable"});
    registerStringList_("args", "<arguments>", {}, "its arguments", false);
  }

  ExitCodes main_(int, const char**) override
  {
    const std::string exe = getStringOption_("exe");
    std::string out;
    std::string err;
    // Standard error lands in err but is never printed; whatever code the base call returns is
    // passed on unchanged as the tool's exit result.
    const ExitCodes code = runExternalProcess_(exe, getStringList_("args"), out, err);
    // The fixed "captured=" prefix lets a test pick the program's standard output out of the log.
    getThreadLocalLogInfo() << "captured=" << out << std::endl;
    return code;
  }
};

int main(int argc, char** argv)
{
  // runTool builds the probe and runs it with the command line.
  return runTool<DRUVExternalToolProbe>(argc, argv);
}
