// The XML parameter file ("INI"): PARAMETERS / NODE / ITEM / ITEMLIST / LISTITEM, schema
// version 1.7.0. Every value kind, tag, restriction, description and section description
// reads back exactly as written, in the same order.
//
// Layout notes: the type attribute is "int", "double", "string", "bool" (a text entry
// whose value is "true"/"false" and whose valid strings are exactly those two),
// "input-file", "output-file" or "output-prefix" (from the tags "input file", "output
// file", "output prefix"; output directories are "string" with the tag "output dir").
// All tags are written in order in the tags attribute. Restrictions: "min:max" for
// numbers (a missing side is left empty), the comma-separated valid strings for texts.
// Doubles use the shortest exact text, "nan", "inf" and "-inf". An empty value is
// written as an empty text and reads back as one.
#pragma once

#include <zelvor/format/xml/XMLFile.h>

#include <iosfwd>
#include <string>

namespace Zelvor
{
  class Param;

  class ParamXMLFile : public Internal::XMLFile
  {
  public:
    ParamXMLFile();

    // Writes the tree (temporary file, then rename). Throws Exception::UnableToCreateFile.
    void store(const std::string& filename, const Param& param) const;
    // Writes the document to a stream.
    void writeXMLToStream(std::ostream* os, const Param& param) const;
    // Adds the file's entries to param (existing keys are overwritten). Throws
    // Exception::FileNotFound, or Exception::ParseError naming the file for malformed XML,
    // unknown types or values that do not fit their type.
    void load(const std::string& filename, Param& param);
    // Same for a document held in memory.
    void loadFromString(const std::string& xml, Param& param, const std::string& name = "<memory>");
  };
} // namespace Zelvor
