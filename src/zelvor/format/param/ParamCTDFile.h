// Common Tool Descriptor (CTD) files: the tool element (version, name, documentation
// address, category, description, manual, citations) around the parameter tree in the
// PARAMETERS / NODE / ITEM / ITEMLIST / LISTITEM layout of schema 1.7.
//
// Item types: "int", "double", "string", "bool" (a text "true"/"false" whose valid strings
// are exactly those two), "input-file", "output-file" and "output-prefix" (from the tags
// "input file", "output file", "output prefix"; an "output dir" is written as
// "output-prefix" and keeps its tag). Every item carries its tags (comma-separated, in
// order) and the required / advanced attributes. Restrictions: "min:max" for numbers (a
// missing bound left empty), the comma-separated valid strings for texts; file items
// write their patterns ("*.mzML") as supported_formats and as restrictions.
#pragma once

#include <iosfwd>
#include <string>

namespace Zelvor
{
  class Param;
  struct ToolInfo;

  class ParamCTDFile
  {
  public:
    ParamCTDFile() = default;

    // Writes the description (temporary file, then rename). Throws
    // Exception::UnableToCreateFile naming the file.
    void store(const std::string& filename, const Param& param, const ToolInfo& tool_info) const;
    // Writes the same document to a stream.
    void writeCTDToStream(std::ostream& os, const Param& param, const ToolInfo& tool_info) const;
  };
} // namespace Zelvor
