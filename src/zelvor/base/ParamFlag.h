// "true"/"false" settings read as booleans: the one strict reading of a yes/no text.
#pragma once

#include <zelvor/base/Param.h>

#include <string>
#include <vector>

namespace Zelvor
{
  // `text` of the yes/no setting `key` as a boolean. Throws Exception::InvalidParameter for any
  // text other than "true" or "false" (the empty text included).
  bool flagValue(const std::string& key, const std::string& text);

  // The entry under `key` as a boolean. Throws Exception::ElementNotFound when the key does not
  // exist, Exception::InvalidParameter when its value is a text other than "true" or "false".
  bool getFlag(const Param& param, const std::string& key);

  // Whether a setting with these valid values is a switch ("true", "false" and maybe more, such
  // as "auto"): an empty text is no value of it.
  bool isSwitch(const std::vector<std::string>& valid_strings);
} // namespace Zelvor
