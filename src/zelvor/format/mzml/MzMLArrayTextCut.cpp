#include <zelvor/format/mzml/MzMLArrayTextCut.h>

namespace Zelvor::Internal
{
  namespace
  {
    constexpr std::string_view OPEN = "<binary>";
    constexpr std::string_view CLOSE = "</binary>";

    // Markup where a <binary> tag may appear without being an element of the document, or under a
    // name the handler reads as one.
    bool hasUncertainMarkup(std::string_view part)
    {
      for (std::string_view mark : {"<!", "<?", ":binary"})
      {
        if (part.find(mark) != std::string_view::npos) return true;
      }
      return false;
    }

    bool isNameCharacter(char c)
    {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
             c == '.' || static_cast<unsigned char>(c) >= 0x80;
    }
  } // namespace

  MzMLArrayTextCut MzMLArrayTextCut::of(std::string_view prefix, std::string_view part, std::string_view suffix)
  {
    MzMLArrayTextCut result;
    const auto whole = [&] {
      result = MzMLArrayTextCut();
      result.document.reserve(prefix.size() + part.size() + suffix.size());
      result.document.append(prefix).append(part).append(suffix);
      return result;
    };
    if (hasUncertainMarkup(part)) return whole();
    result.document.reserve(prefix.size() + part.size() / 8 + suffix.size());
    result.document.append(prefix);
    std::size_t copied = 0;
    for (std::size_t at = part.find("<binary"); at != std::string_view::npos; at = part.find("<binary", at + 1))
    {
      const std::string_view rest = part.substr(at);
      // Another element whose name starts so (binaryDataArray, binaryDataArrayList).
      if (rest.size() > 7 && isNameCharacter(rest[7])) continue;
      if (rest.substr(0, OPEN.size()) != OPEN) return whole();
      const std::size_t begin = at + OPEN.size();
      const std::size_t end = part.find('<', begin);
      if (end == std::string_view::npos || part.substr(end, CLOSE.size()) != CLOSE) return whole();
      const std::string_view text = part.substr(begin, end - begin);
      if (text.find('&') != std::string_view::npos)
      {
        result.texts.emplace_back(std::nullopt);
        continue;
      }
      result.document.append(part.substr(copied, begin - copied));
      result.texts.emplace_back(text);
      copied = end;
      at = end;
    }
    result.document.append(part.substr(copied)).append(suffix);
    result.cut = true;
    return result;
  }
} // namespace Zelvor::Internal
