/*
 * Implements the XMLHandler base: do-nothing event hooks, error and warning helpers that name the
 * file and parser position, and UTF-16/UTF-8 conversion. The parser reads dispatch_ and stop_
 * through the accessors declared in the header, and position_ is set only while a parse runs. The
 * default UTF-8 hooks turn their family's conversion off, so the adapter calls the UTF-16 hooks
 * from then on.
 */
#include <zelvor/format/xml/XMLHandler.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>

#include <ostream>

namespace Zelvor::Internal
{
  XMLHandler::XMLHandler(const std::string& filename, const std::string& version) : file_(filename), version_(version) {}

  XMLHandler::~XMLHandler() = default;

  void XMLHandler::onStartElement(const char16_t*, const XMLAttributes&) {}
  void XMLHandler::onEndElement(const char16_t*) {}
  void XMLHandler::onCharacters(const char16_t*, std::size_t) {}

  // The defaults switch their family's UTF-8 conversion off for the rest of the parse.
  bool XMLHandler::tryOnCharactersUTF8(std::string_view)
  {
    // Clearing the flag also makes this event fall through to onCharacters, because false is
    // returned.
    dispatch_.utf8_chars = false;
    return false;
  }

  bool XMLHandler::tryOnStartElementUTF8(std::string_view, const XMLAttributes&)
  {
    dispatch_.utf8_start = false;
    return false;
  }

  bool XMLHandler::tryOnEndElementUTF8(std::string_view)
  {
    dispatch_.utf8_end = false;
    return false;
  }

  void XMLHandler::writeTo(std::ostream&) {}

  std::uint64_t XMLHandler::currentLine() const noexcept { return position_ ? position_->line() : 0; }

  std::uint64_t XMLHandler::currentColumn() const noexcept { return position_ ? position_->column() : 0; }

  namespace
  {
    std::string where(const std::string& file, std::uint64_t line, std::uint64_t column)
    {
      std::string text = file;
      // A line of 0 means "no position", so the message names only the file.
      if (line > 0)
      {
        text += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
      }
      return text;
    }
  } // namespace

  void XMLHandler::fatalError(const std::string& message) const
  {
    throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(file_, currentLine(), currentColumn()),
                                message);
  }

  void XMLHandler::fatalErrorAt(std::uint64_t line, std::uint64_t column, const std::string& message) const
  {
    throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(file_, line, column), message);
  }

  void XMLHandler::checkRoot(std::string_view element, std::string_view root)
  {
    // Only the first call checks; later elements are accepted whatever their name.
    if (root_seen_) return;
    root_seen_ = true;
    if (element != root)
    {
      fatalError("the root element is '" + std::string(element) + "', not '" + std::string(root) + "'");
    }
  }

  void XMLHandler::warning(const std::string& message) const
  {
    getThreadLocalLogWarn() << "Warning: " << where(file_, currentLine(), currentColumn()) << ": " << message
                            << std::endl;
  }

  void XMLHandler::appendUTF8(std::string& out, const char16_t* chars, std::size_t length)
  {
    if (!chars || length == 0)
    {
      return;
    }
    const std::size_t old_size = out.size();
    // Most XML text (numbers, base64, names) is ASCII: narrow it in one pass without branches
    // (the loop vectorizes), and convert again only when some character was not ASCII.
    {
      // First pass narrows every unit to one byte while OR-ing all units together; if the OR stays
      // below 0x80, the narrowed bytes are already valid UTF-8.
      out.resize(old_size + length);
      char* dst = out.data() + old_size;
      char16_t seen = 0;
      for (std::size_t i = 0; i < length; ++i)
      {
        seen |= chars[i];
        dst[i] = static_cast<char>(chars[i]);
      }
      if (seen < 0x80)
      {
        return;
      }
    }
    // Three bytes per input unit is the worst case: a BMP character takes at most three bytes, and
    // a surrogate pair takes four bytes for two units. The second pass overwrites the first pass's
    // bytes from old_size.
    out.resize(old_size + length * 3);
    char* dst = out.data() + old_size;
    const char16_t* src = chars;
    const char16_t* end = chars + length;
    while (src < end)
    {
      char32_t cp = *src++;
      if (cp < 0x80)
      {
        *dst++ = static_cast<char>(cp);
        continue;
      }
      // Combines a high surrogate with a following low one; a lone surrogate falls through and is
      // encoded as a three-byte sequence.
      if (cp >= 0xD800 && cp <= 0xDBFF && src < end && *src >= 0xDC00 && *src <= 0xDFFF)
      {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(*src++) - 0xDC00);
      }
      // For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
      if (cp < 0x800)
      {
        *dst++ = static_cast<char>(0xC0 | (cp >> 6));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
      }
      else if (cp < 0x10000)
      {
        *dst++ = static_cast<char>(0xE0 | (cp >> 12));
        *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
      }
      else
      {
        // A pair takes two input units and four output bytes: within the reserved room.
        *dst++ = static_cast<char>(0xF0 | (cp >> 18));
        *dst++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    // Shrinks the string to the bytes actually written.
    out.resize(static_cast<std::size_t>(dst - out.data()));
  }

  void XMLHandler::appendUTF8(std::string& out, const char16_t* chars)
  {
    if (!chars)
    {
      return;
    }
    std::size_t length = 0;
    // Counts units up to the terminator, which is then excluded from the conversion.
    while (chars[length] != 0)
    {
      ++length;
    }
    appendUTF8(out, chars, length);
  }

  std::string XMLHandler::toUTF8(const char16_t* chars)
  {
    std::string out;
    appendUTF8(out, chars);
    return out;
  }

  std::u16string XMLHandler::toUTF16(std::string_view utf8)
  {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
    {
      const unsigned char c = static_cast<unsigned char>(utf8[i]);
      // A lead byte matching none of the patterns (a stray continuation byte, or 0xF8 and above)
      // keeps extra at 0, so ok is false and one U+FFFD replaces that single byte.
      char32_t cp = 0xFFFD;
      std::size_t extra = 0;
      if (c < 0x80)
      {
        cp = c;
      }
      else if ((c & 0xE0) == 0xC0)
      {
        cp = c & 0x1F;
        extra = 1;
      }
      else if ((c & 0xF0) == 0xE0)
      {
        cp = c & 0x0F;
        extra = 2;
      }
      else if ((c & 0xF8) == 0xF0)
      {
        cp = c & 0x07;
        extra = 3;
      }
      ++i;
      bool ok = c < 0x80 || extra > 0;
      // On a missing or invalid continuation byte, the loop breaks before advancing, so that byte
      // is read again as the start of the next character. For example, a trailing "\xE2\x82" gives
      // one U+FFFD.
      for (std::size_t k = 0; ok && k < extra; ++k, ++i)
      {
        if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
        {
          ok = false;
          break;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
      }
      if (!ok)
      {
        cp = 0xFFFD;
      }
      // Code points above the BMP are split into a pair. For example, U+1F600 minus 0x10000 is
      // 0xF600, giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
      if (cp >= 0x10000)
      {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      }
      else
      {
        out.push_back(static_cast<char16_t>(cp));
      }
    }
    return out;
  }

  bool XMLHandler::equalsASCII(const char16_t* text, std::string_view ascii) noexcept
  {
    if (!text)
    {
      return false;
    }
    std::size_t i = 0;
    for (; i < ascii.size(); ++i)
    {
      // Stops at the first difference, so a shorter text fails when its terminator meets a
      // non-zero ASCII byte.
      if (text[i] != static_cast<char16_t>(static_cast<unsigned char>(ascii[i])))
      {
        return false;
      }
    }
    // Equal only when the text ends exactly where the ASCII text does, so a longer text with the
    // same prefix is not equal.
    return text[i] == 0;
  }
} // namespace Zelvor::Internal
