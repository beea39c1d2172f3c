#include <zelvor/base/UpdateCheck.h>

#include <zelvor/base/LogStream.h>

namespace Zelvor
{
  void UpdateCheck::run(const std::string& tool_name, const std::string& version, int /*debug_level*/)
  {
    // The debug channel reaches the console only when debugging is switched on.
    getThreadLocalLogDebug() << "Update check for " << tool_name << " " << version
                             << " skipped: this build makes no network connections." << std::endl;
  }
} // namespace Zelvor
