// Records of registered options made from the entries of a parameter tree.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/format/param/ParamEntryKinds.h>

#include <algorithm>

namespace Zelvor
{
  // A non-empty full_name replaces entry.name, so entries nested in a tree keep their full path as
  // the option name.
  ParameterInformation DRUVBase::paramEntryToParameterInformation_(const Param::ParamEntry& entry,
                                                                    const std::string& argument,
                                                                    const std::string& full_name) const
  {
    const std::string name = full_name.empty() ? entry.name : full_name;
    const bool advanced = entry.hasTag("advanced");

    // A flag is a string value "false" whose choices are exactly "true" then "false". Choices of
    // "false" then "true" make a choice option, not a flag.
    const bool is_flag = entry.value.valueType() == ParamValue::STRING_VALUE && entry.value.toString() == "false" &&
                         entry.valid_strings.size() == 2 && entry.valid_strings[0] == "true" &&
                         entry.valid_strings[1] == "false";
    if (is_flag)
    {
      // A flag takes no argument, has an empty default and is never required.
      return ParameterInformation(name, ParameterInformation::FLAG, "", ParamValue(""), entry.description, false,
                                  advanced);
    }

    // The same tag-to-kind mapping as the parameter and description files.
    const Internal::FileRole role = Internal::fileRoleOf(entry);
    // An unhandled value type leaves the option as NONE.
    ParameterInformation::ParameterTypes type = ParameterInformation::NONE;
    switch (entry.value.valueType())
    {
      case ParamValue::STRING_VALUE:
        switch (role)
        {
          case Internal::FileRole::INPUT_FILE: type = ParameterInformation::INPUT_FILE; break;
          case Internal::FileRole::OUTPUT_FILE: type = ParameterInformation::OUTPUT_FILE; break;
          case Internal::FileRole::OUTPUT_PREFIX: type = ParameterInformation::OUTPUT_PREFIX; break;
          case Internal::FileRole::OUTPUT_DIR: type = ParameterInformation::OUTPUT_DIR; break;
          // Strings without a file role, or with a role not listed here, are plain text.
          default: type = ParameterInformation::STRING; break;
        }
        break;
      case ParamValue::INT_VALUE:
        type = ParameterInformation::INT;
        break;
      case ParamValue::DOUBLE_VALUE:
        type = ParameterInformation::DOUBLE;
        break;
      // Only the input and output file roles make file lists. A list tagged as an output folder or
      // prefix stays a plain STRINGLIST.
      case ParamValue::STRING_LIST:
        type = role == Internal::FileRole::INPUT_FILE    ? ParameterInformation::INPUT_FILE_LIST
               : role == Internal::FileRole::OUTPUT_FILE ? ParameterInformation::OUTPUT_FILE_LIST
                                                         : ParameterInformation::STRINGLIST;
        break;
      case ParamValue::INT_LIST:
        type = ParameterInformation::INTLIST;
        break;
      case ParamValue::DOUBLE_LIST:
        type = ParameterInformation::DOUBLELIST;
        break;
      case ParamValue::EMPTY_VALUE:
        type = ParameterInformation::NONE;
        break;
    }

    // The required tag is read here. Choices and numeric bounds are then copied unchanged.
    ParameterInformation record(name, type, argument, entry.value, entry.description, entry.hasTag("required"),
                                advanced);
    record.valid_strings = entry.valid_strings;
    record.min_int = entry.min_int;
    record.max_int = entry.max_int;
    record.min_float = entry.min_float;
    record.max_float = entry.max_float;
    return record;
  }

  // Makes one record per tree entry in iteration order. The iterator's name is passed as the full
  // name.
  std::vector<ParameterInformation> DRUVBase::paramToParameterInformation_(const Param& param) const
  {
    std::vector<ParameterInformation> records;
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      // The argument placeholder is derived from the value type before the record is built.
      records.push_back(paramEntryToParameterInformation_(*it, getParamArgument_(*it), it.getName()));
    }
    return records;
  }

  // Gives the placeholder shown after an option. A string with choices gets "<choice>" instead of
  // "<text>".
  std::string DRUVBase::getParamArgument_(const Param::ParamEntry& entry) const
  {
    switch (entry.value.valueType())
    {
      case ParamValue::STRING_VALUE:
        return entry.valid_strings.empty() ? "<text>" : "<choice>";
      case ParamValue::INT_VALUE:
        return "<number>";
      case ParamValue::DOUBLE_VALUE:
        return "<value>";
      case ParamValue::STRING_LIST:
        return "<list>";
      case ParamValue::INT_LIST:
        return "<numbers>";
      case ParamValue::DOUBLE_LIST:
        return "<values>";
      case ParamValue::EMPTY_VALUE:
        // An empty value, or any type not listed here, gets an empty placeholder.
        break;
    }
    return "";
  }
} // namespace Zelvor
