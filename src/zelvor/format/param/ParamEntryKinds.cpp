#include <zelvor/format/param/ParamEntryKinds.h>

#include <zelvor/base/StringUtils.h>

#include <algorithm>

namespace Zelvor::Internal
{
  namespace
  {
    bool allDigits(const std::string& text)
    {
      return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // "<tool>:<n>:" when the key has that form, else "".
    std::string instancePrefixOf(const std::string& key)
    {
      const std::size_t first = key.find(':');
      if (first == std::string::npos)
      {
        return {};
      }
      const std::size_t second = key.find(':', first + 1);
      if (second == std::string::npos || !allDigits(key.substr(first + 1, second - first - 1)))
      {
        return {};
      }
      return key.substr(0, second + 1);
    }
  } // namespace

  bool isFlagEntry(const Param::ParamEntry& entry)
  {
    if (entry.value.valueType() != ParamValue::STRING_VALUE || entry.valid_strings.size() != 2)
    {
      return false;
    }
    const auto& vs = entry.valid_strings;
    const std::string& v = entry.value.toText();
    return ((vs[0] == "true" && vs[1] == "false") || (vs[0] == "false" && vs[1] == "true")) &&
           (v == "true" || v == "false");
  }

  std::string instancePrefix(const Param& param, const std::string& tool_name)
  {
    if (!tool_name.empty())
    {
      const std::string prefix = tool_name + ":1:";
      for (auto it = param.begin(); it != param.end(); ++it)
      {
        if (StringUtils::startsWith(it.getName(), prefix))
        {
          return prefix;
        }
      }
      return {};
    }
    std::string common;
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      const std::string prefix = instancePrefixOf(it.getName());
      if (prefix.empty())
      {
        continue; // e.g. "<tool>:version"
      }
      if (common.empty())
      {
        common = prefix;
      }
      else if (common != prefix)
      {
        return {};
      }
    }
    return common;
  }
} // namespace Zelvor::Internal
