// Helpers for tests of the parameter family.
#pragma once

#include <zelvor/base/Param.h>

#include <string>
#include <vector>

namespace ZelvorTest
{
  // The full names of a Param's entries, in iteration order.
  inline std::vector<std::string> keysOf(const Zelvor::Param& p)
  {
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.getName());
    return keys;
  }
} // namespace ZelvorTest
