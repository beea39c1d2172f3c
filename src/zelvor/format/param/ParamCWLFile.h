// Common Workflow Language (CWL v1.2) descriptions: one CommandLineTool document (JSON
// form, valid CWL) whose inputs are the tool's parameters and whose outputs collect the
// files the tool writes.
//
// Inputs: only the instance section ("<tool>:1:...") is described, under the names of
// the JSON parameter files (ParamJSONFile), so that a JSON parameter file of the same
// layout is a valid job file. Flat: one input per parameter, key parts joined with "__".
// Nested: each section is a record input (its fields the section's parameters and
// subsections). Each parameter reaches the command line as "-<key> <value>" (key without
// the instance prefix, e.g. "-algorithm:window 3"; list items follow the option; a flag
// alone when true); inputs without a value (none in the job, no default) are left out,
// so the tool keeps its own default. cwltool orders the options by input name.
//
// Types: int, double, string, boolean (flags; one that defaults to true is written as
// "-<key> true|false" through a JavaScript valueFrom), File for input files, string for
// output file names, prefixes and directories, arrays for lists; parameters without the
// tag "required" are optional. Parameters with a value carry it as the input's default
// (nested: the record's default holds its fields' defaults). Outputs "<flat name>_output":
// File for an output file, File[] for an output file list or prefix (every file starting
// with a non-empty prefix), Directory for an output directory. The document asks for
// InlineJavascriptRequirement only when it uses an expression (a flag that defaults to
// true, an output prefix).
#pragma once

#include <iosfwd>
#include <string>

namespace Zelvor
{
  class Param;
  struct ToolInfo;

  class ParamCWLFile
  {
  public:
    explicit ParamCWLFile(bool flatten = false) : flatten_(flatten) {}

    // This build writes CWL.
    static bool isSupported() noexcept { return true; }

    bool isFlat() const noexcept { return flatten_; }

    // Writes the description (temporary file, then rename). Throws
    // Exception::UnableToCreateFile naming the file.
    void store(const std::string& filename, const Param& param, const ToolInfo& tool_info) const;
    // The document that store writes.
    std::string toCWLString(const Param& param, const ToolInfo& tool_info) const;

  private:
    bool flatten_;
  };
} // namespace Zelvor
