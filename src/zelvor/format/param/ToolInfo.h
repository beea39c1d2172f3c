// What a tool-description writer needs to know about the tool besides its parameters.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  struct ToolInfo
  {
    std::string version;
    std::string name;
    std::string docurl; // documentation address
    std::string category;
    std::string description;
    std::vector<std::string> citations; // DOIs
  };
} // namespace Zelvor
