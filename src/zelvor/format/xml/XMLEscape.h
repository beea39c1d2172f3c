// Escaping for XML writers. Text content escapes & < > ; attribute values also escape
// both quote characters and write tab, line feed and carriage return as character
// references, so that they survive attribute-value normalisation.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace Zelvor::XMLEscape
{
  std::string text(std::string_view raw);
  std::string attribute(std::string_view raw);
  void appendText(std::string& out, std::string_view raw);
  void appendAttribute(std::string& out, std::string_view raw);
  void writeText(std::ostream& os, std::string_view raw);
  void writeAttribute(std::ostream& os, std::string_view raw);
} // namespace Zelvor::XMLEscape
