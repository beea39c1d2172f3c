// Takes the base64 text of the <binary> elements out of a part of an mzML document before it is
// parsed, so that the XML parser does not scan and convert the bulk of the file; the handler gets
// each text back when its <binary> element starts. Only plain cases are cut: when the part holds
// comments, CDATA sections, processing instructions or <binary> tags of another spelling, nothing
// is cut, and a text with character references stays in place for the parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor::Internal
{
  struct MzMLArrayTextCut
  {
    std::string document; // prefix + the part without the cut texts + suffix
    // One entry per <binary> element of the part, in document order: its text, or nullopt where
    // the text stayed in the document. Views into the part, which must outlive them.
    std::vector<std::optional<std::string_view>> texts;
    bool cut = false; // false: the part is copied whole and `texts` is empty

    static MzMLArrayTextCut of(std::string_view prefix, std::string_view part, std::string_view suffix);
  };
} // namespace Zelvor::Internal
