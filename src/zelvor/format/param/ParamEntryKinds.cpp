/*
 * Shared classification helpers for the parameter file writers. Each one reads a ParamEntry's
 * value type, tags or valid strings to decide whether it is a flag or a list, which file role it
 * has, and what type name and restriction text to write; instancePrefix finds the instance prefix
 * shared by the keys. The tag priority in fileRoleOf feeds isOutputRole, itemTypeName and the CWL
 * outputs, so changing its order changes every format. The functions keep no state and modify
 * nothing.
 */
#include <zelvor/format/param/ParamEntryKinds.h>

#include <zelvor/base/StringUtils.h>

#include <algorithm>

namespace Zelvor::Internal
{
  namespace
  {
    bool allDigits(const std::string& text)
    {
      // An empty string counts as not all digits.
      return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // "<tool>:<n>:" when the key has that form, else "".
    std::string instancePrefixOf(const std::string& key)
    {
      // Example: "tool:1:window" gives "tool:1:". "tool:version" gives "" because "version" is not
      // all digits, "tool::x" gives "" because the middle part is empty, and a key with no colon
      // gives "".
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
    // A flag is a single string whose valid strings are exactly "true" and "false", in either
    // order, and whose current value is one of the two. String lists never qualify.
    if (entry.value.valueType() != ParamValue::STRING_VALUE || entry.valid_strings.size() != 2)
    {
      return false;
    }
    const auto& vs = entry.valid_strings;
    const std::string& v = entry.value.toText();
    return ((vs[0] == "true" && vs[1] == "false") || (vs[0] == "false" && vs[1] == "true")) &&
           (v == "true" || v == "false");
  }

  bool isListValue(const ParamValue& value)
  {
    const auto type = value.valueType();
    return type == ParamValue::STRING_LIST || type == ParamValue::INT_LIST || type == ParamValue::DOUBLE_LIST;
  }

  FileRole fileRoleOf(const Param::ParamEntry& entry)
  {
    // The first matching tag wins: an entry tagged both "input file" and "output file" is
    // INPUT_FILE.
    if (entry.hasTag("input file")) return FileRole::INPUT_FILE;
    if (entry.hasTag("output file")) return FileRole::OUTPUT_FILE;
    if (entry.hasTag("output prefix")) return FileRole::OUTPUT_PREFIX;
    if (entry.hasTag("output dir")) return FileRole::OUTPUT_DIR;
    if (entry.hasTag("input prefix")) return FileRole::INPUT_PREFIX;
    return FileRole::NONE;
  }

  bool isOutputRole(FileRole role)
  {
    return role == FileRole::OUTPUT_FILE || role == FileRole::OUTPUT_PREFIX || role == FileRole::OUTPUT_DIR;
  }

  std::string itemTypeName(const Param::ParamEntry& entry, ParamXMLFlavour flavour)
  {
    const auto type = entry.value.valueType();
    const bool text = type == ParamValue::STRING_VALUE || type == ParamValue::STRING_LIST;
    // File role names apply to text values in every flavour, and to all value types in CTD.
    // Example: an int tagged "output file" gives "output-file" in CTD and "int" in other flavours.
    // OUTPUT_DIR maps to "output-prefix" only in CTD, and INPUT_PREFIX to "input-prefix" only in
    // INI; otherwise the value type decides.
    if (text || flavour == ParamXMLFlavour::CTD)
    {
      switch (fileRoleOf(entry))
      {
        case FileRole::INPUT_FILE: return "input-file";
        case FileRole::OUTPUT_FILE: return "output-file";
        case FileRole::OUTPUT_PREFIX: return "output-prefix";
        case FileRole::OUTPUT_DIR:
          if (flavour == ParamXMLFlavour::CTD) return "output-prefix";
          break;
        case FileRole::INPUT_PREFIX:
          if (flavour == ParamXMLFlavour::INI) return "input-prefix";
          break;
        case FileRole::NONE: break;
      }
    }
    switch (type)
    {
      case ParamValue::INT_VALUE:
      case ParamValue::INT_LIST:
        return "int";
      case ParamValue::DOUBLE_VALUE:
      case ParamValue::DOUBLE_LIST:
        return "double";
      case ParamValue::STRING_VALUE:
        return isFlagEntry(entry) ? "bool" : "string";
      default:
        return "string";
    }
  }

  std::string itemRestrictions(const Param::ParamEntry& entry, ParamXMLFlavour flavour)
  {
    // A missing bound leaves its side empty; for example min 1 with no max gives "1:". When both
    // bounds are missing the result is "", so no restriction is written.
    const auto bounds = [](const std::string& min, const std::string& max) {
      return min.empty() && max.empty() ? std::string() : min + ":" + max;
    };
    switch (entry.value.valueType())
    {
      case ParamValue::INT_VALUE:
      case ParamValue::INT_LIST:
        return bounds(entry.min_int == Param::NO_MIN_INT ? std::string() : StringUtils::toString(entry.min_int),
                      entry.max_int == Param::NO_MAX_INT ? std::string() : StringUtils::toString(entry.max_int));
      case ParamValue::DOUBLE_VALUE:
      case ParamValue::DOUBLE_LIST:
        return bounds(entry.min_float == Param::NO_MIN_FLOAT ? std::string() : StringUtils::toString(entry.min_float, true),
                      entry.max_float == Param::NO_MAX_FLOAT ? std::string() : StringUtils::toString(entry.max_float, true));
      case ParamValue::STRING_VALUE:
      case ParamValue::STRING_LIST:
        // In CTD a flag's two valid strings are implied by its bool type, so no restriction is
        // written.
        if (flavour == ParamXMLFlavour::CTD && isFlagEntry(entry)) return {};
        return StringUtils::join(entry.valid_strings, ",");
      default:
        return {};
    }
  }

  std::string instancePrefix(const Param& param, const std::string& tool_name)
  {
    // With a tool name, only instance 1 is considered: "<name>:1:" is returned if any key starts
    // with it, otherwise "".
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
    // Without a name, the result is the single prefix shared by every key that has one. Keys
    // without a prefix are ignored, two different prefixes give "", and no prefixed key at all
    // also gives "".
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
