// Meta values as XML <UserParam type="..." name="..." value="..."/> elements, shared by idXML,
// featureXML and consensusXML.
//
// Types: "string", "int", "float", "stringList", "intList", "floatList". Numbers use the shortest
// text that reads back exactly. Lists are written "[a, b, c]"; inside items of a string list a
// backslash and a comma are escaped as "\\" and "\,", so every list reads back unchanged.
#pragma once

#include <zelvor/format/xml/XMLAttributes.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace Zelvor::Internal
{
  class XMLHandler;
}

namespace Zelvor::UserParamXML
{
  // Writes one element per meta value, each on its own line with the given indent.
  void write(std::ostream& os, const MetaInfoInterface& meta, int indent, std::string_view element = "UserParam");
  // Writes one value (type and value attributes) for callers that write their own element.
  void writeValueAttributes(std::ostream& os, const DataValue& value);
  // The value text as written in the value attribute (before XML escaping).
  std::string valueText(const DataValue& value);
  // Parses a value from its type and text. Unknown types are read as text; bad numbers throw ConversionError.
  DataValue parse(std::string_view type, std::string_view value);
  // The name and the value (with its unit accession) of a <UserParam> element; a value that does not
  // parse ends the handler's parse with an error naming the parameter.
  std::pair<std::string, DataValue> read(const Internal::XMLHandler& handler, const Internal::XMLAttributes& attributes);
  // The type attribute of a value.
  const char* typeName(const DataValue& value);
} // namespace Zelvor::UserParamXML
