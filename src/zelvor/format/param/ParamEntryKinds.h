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

  // A list value (of texts, integers or numbers).
  bool isListValue(const ParamValue& value);

  // What the tags say a file entry is; the first tag found in this order wins.
  enum class FileRole
  {
    NONE,
    INPUT_FILE,    // "input file"
    OUTPUT_FILE,   // "output file"
    OUTPUT_PREFIX, // "output prefix"
    OUTPUT_DIR,    // "output dir"
    INPUT_PREFIX   // "input prefix"
  };
  FileRole fileRoleOf(const Param::ParamEntry& entry);
  // Output files, prefixes and folders.
  bool isOutputRole(FileRole role);

  // The two XML parameter layouts differ in how a tag meets a value type.
  enum class ParamXMLFlavour
  {
    INI, // file roles only for texts; "input-prefix" exists, an output folder is a plain string
    CTD  // file roles whatever the value type; an output folder is an "output-prefix"; no "input-prefix"
  };

  // The type attribute of an ITEM/ITEMLIST: int, double, bool, string or a file role.
  std::string itemTypeName(const Param::ParamEntry& entry, ParamXMLFlavour flavour);
  // The restrictions attribute: "min:max" with an unset side empty, or the allowed texts joined by
  // ","; empty when there is none. CTD leaves out the "true,false" of a flag (its type says it).
  std::string itemRestrictions(const Param::ParamEntry& entry, ParamXMLFlavour flavour);

  // The instance prefix the tree's parameters live under ("" when there is none): "<name>:1:"
  // when the tool has a name, else the one "<tool>:<n>:" prefix that all instance keys share.
  std::string instancePrefix(const Param& param, const std::string& tool_name);
} // namespace Zelvor::Internal
