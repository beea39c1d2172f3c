// The check for a newer release. It never contacts the network: tools must not report home.
// It only notes on the debug stream that no check was made.
#pragma once

#include <string>

namespace Zelvor
{
  class UpdateCheck
  {
  public:
    static void run(const std::string& tool_name, const std::string& version, int debug_level);
  };
} // namespace Zelvor
