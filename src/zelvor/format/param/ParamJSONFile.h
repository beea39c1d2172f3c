// JSON parameter files: the tool's parameters as a JSON object, usable as a CWL job file
// and readable with "-ini file.json".
//
// Layout: only the tool's instance section is written (keys "<tool>:1:..." lose that
// prefix; entries outside it, such as "<tool>:version", are left out). Nested layout:
// sections become nested objects. Flat layout: one member per parameter, the key parts
// joined with "__" (":" is not allowed in CWL names). Values: texts as strings (a flag,
// i.e. a text "true"/"false" restricted to those two, as a boolean), numbers as numbers
// (NaN and infinities as the strings "NaN", "Infinity", "-Infinity"), lists as arrays,
// input files as {"class": "File", "path": ...} (null when empty). An empty value is null;
// reading a null keeps the parameter's current value.
//
// Reading accepts either layout (and full keys), and also "File"/"Directory" objects with
// "path" or "location", booleans, numbers and strings wherever they convert.
#pragma once

#include <string>

namespace Zelvor
{
  class Param;
  struct ToolInfo;

  class ParamJSONFile
  {
  public:
    explicit ParamJSONFile(bool flatten = false) : flatten_(flatten) {}

    bool isFlat() const noexcept { return flatten_; }

    // Writes the tree (temporary file, then rename). The tool information names the
    // instance prefix (name + ":1:"); with an empty name the prefix is found from the keys.
    // Throws Exception::UnableToCreateFile.
    void store(const std::string& filename, const Param& param, const ToolInfo& tool_info) const;
    // The JSON text that store writes.
    std::string toJSONString(const Param& param, const ToolInfo& tool_info) const;

    // Sets the values of param from the file; param should hold the defaults (its keys
    // decide where each member goes). Throws Exception::FileNotFound. A file that is not
    // valid JSON or not an object gets an "Error: ..." line naming the file and the reason,
    // and the result is false. A member that names no known parameter is skipped with a
    // "Warning: ..." line; a value that does not fit its parameter gets an "Error: ..." line
    // on the error stream and makes the result false (the parameter keeps its value).
    static bool load(const std::string& filename, Param& param);
    static bool loadFromString(const std::string& json, Param& param, const std::string& name = "<memory>");

  private:
    bool flatten_;
  };
} // namespace Zelvor
