/*
 * Builds the text the XML parser reads from a prefix, one part of an mzML document and a suffix.
 * It copies the markup around each <binary> text and records the text itself as a view into the
 * part. Any construct the single pass cannot be sure of makes it give up and copy the part whole,
 * with no texts and `cut` left false.
 */
#include <zelvor/format/mzml/MzMLArrayTextCut.h>

namespace Zelvor::Internal
{
  namespace
  {
    constexpr std::string_view CLOSE = "</binary>";

    bool isNameCharacter(char c)
    {
      // Bytes from 0x80 up count as name characters, so a non-ASCII name is read to its end
      // instead of stopping early.
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
             c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
    }
  } // namespace

  MzMLArrayTextCut MzMLArrayTextCut::of(std::string_view prefix, std::string_view part, std::string_view suffix)
  {
    MzMLArrayTextCut result;
    // Only an eighth of the part is reserved because the cut texts are expected to be its bulk; a
    // larger result just reallocates.
    result.document.reserve(prefix.size() + part.size() / 8 + suffix.size());
    result.document.append(prefix);
    std::size_t copied = 0;
    bool certain = true;
    // One pass over the markup; the texts are skipped by the search for their end tag.
    for (std::size_t at = part.find('<'); at != std::string_view::npos && certain; at = part.find('<', at + 1))
    {
      std::size_t name = at + 1;
      if (name < part.size() && (part[name] == '!' || part[name] == '?'))
      {
        certain = false; // comments, CDATA sections, declarations, processing instructions
        break;
      }
      const bool closing = name < part.size() && part[name] == '/';
      if (closing) ++name;
      std::size_t name_end = name;
      while (name_end < part.size() && isNameCharacter(part[name_end])) ++name_end;
      const std::string_view tag = part.substr(name, name_end - name);
      const auto colon = tag.rfind(':');
      // For example "<ns:binary>" ends the pass here, even though its local name matches.
      if (colon != std::string_view::npos && tag.substr(colon + 1) == "binary")
      {
        certain = false; // a prefixed name the handler reads as <binary>
        break;
      }
      if (closing || tag != "binary") continue;
      // Only a bare "<binary>" is cut: "<binary x=...>" or "<binary/>" stops the pass.
      if (name_end >= part.size() || part[name_end] != '>')
      {
        certain = false; // attributes, an empty element, a cut tag
        break;
      }
      const std::size_t begin = name_end + 1;
      const std::size_t end = part.find('<', begin);
      if (end == std::string_view::npos || part.substr(end, CLOSE.size()) != CLOSE)
      {
        certain = false;
        break;
      }
      const std::string_view text = part.substr(begin, end - begin);
      // For example "AB&#61;" keeps its text in the document; the nullopt entry still keeps
      // `texts` aligned one-to-one with the <binary> elements.
      if (text.find('&') != std::string_view::npos)
      {
        result.texts.emplace_back(std::nullopt); // character references: the parser reads them
      }
      else
      {
        result.document.append(part.substr(copied, begin - copied));
        result.texts.emplace_back(text);
        // The next copy starts at "</binary>", so the document keeps an empty element.
        copied = end;
      }
      at = end;
    }
    if (!certain)
    {
      // Drops texts already recorded and the partly built document.
      result = MzMLArrayTextCut();
      result.document.reserve(prefix.size() + part.size() + suffix.size());
      result.document.append(prefix).append(part).append(suffix);
      return result;
    }
    result.document.append(part.substr(copied)).append(suffix);
    result.cut = true;
    return result;
  }
} // namespace Zelvor::Internal
