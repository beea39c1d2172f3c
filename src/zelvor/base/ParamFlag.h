// "true"/"false" settings read as booleans.
#pragma once

#include <zelvor/base/Param.h>

#include <string>

namespace Zelvor
{
  // The entry under `key` as a boolean. Throws Exception::ElementNotFound when the key does not
  // exist, Exception::InvalidParameter when its value is a text other than "true" or "false".
  bool getFlag(const Param& param, const std::string& key);
} // namespace Zelvor
