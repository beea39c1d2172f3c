// What the parameter-file and tool-description writers need to know about an entry or a
// tree, shared so that INI, CTD, CWL and JSON files agree.
#pragma once

#include <zelvor/base/Param.h>

#include <string>

namespace Zelvor::Internal
{
  // Key parts of a flattened name are joined with this ("algorithm__tolerance").
  inline constexpr const char* FLAT_SEPARATOR = "__";

  // A text entry "true"/"false" restricted to exactly those two values (written as a boolean).
  bool isFlagEntry(const Param::ParamEntry& entry);

  // The instance prefix the tree's parameters live under ("" when there is none): "<name>:1:"
  // when the tool has a name, else the one "<tool>:<n>:" prefix that all instance keys share.
  std::string instancePrefix(const Param& param, const std::string& tool_name);
} // namespace Zelvor::Internal
