// Reader of OBO 1.2/1.4 ontology files: the header tags and the stanzas ([Term], [Typedef],
// ...) with their tag-value pairs in file order. Values lose their trailing "! comment" and
// "{...}" modifiers; quoted values (def, synonym) keep their quotes, see quotedText().
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  struct OBOStanza
  {
    std::string type; // "Term", "Typedef", "Instance"
    std::vector<std::pair<std::string, std::string>> tags;

    // First value of a tag; empty when absent.
    std::string value(const std::string& tag) const;
    std::vector<std::string> values(const std::string& tag) const;
  };

  struct OBODocument
  {
    std::vector<std::pair<std::string, std::string>> header;
    std::vector<OBOStanza> stanzas;

    // First value of a header tag ("data-version", "format-version"); empty when absent.
    std::string headerValue(const std::string& tag) const;
  };

  class OBOFile
  {
  public:
    // Throws FileNotFound, FileNotReadable; ParseError for a line that is no tag-value pair.
    static void load(const std::string& filename, OBODocument& document);

    // The text between the first pair of unescaped double quotes, with OBO escapes resolved
    // ("\"" and "\\", "\n", "\t"); the whole value when it does not start with a quote.
    static std::string quotedText(const std::string& value);
  };
} // namespace Zelvor
