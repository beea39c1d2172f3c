/*
 * Wraps the Xerces attribute list of the current element start behind an opaque pointer, so that
 * callers never include Xerces headers. Every lookup first checks for a null list and then answers
 * as an empty one. Name lookups return UTF-16 pointers into the parser's storage, and the UTF-8
 * and boolean helpers build on the ASCII-name lookup.
 */
#include <zelvor/format/xml/XMLAttributes.h>

#include <zelvor/format/xml/XMLHandler.h>

#include <xercesc/sax2/Attributes.hpp>

namespace Zelvor::Internal
{
  namespace
  {
    // The cast is valid only because every constructor call in the parsing code passes a
    // xercesc::Attributes address.
    const xercesc::Attributes* xattr(const void* p) { return static_cast<const xercesc::Attributes*>(p); }
  } // namespace

  std::size_t XMLAttributes::size() const noexcept { return attributes_ ? xattr(attributes_)->getLength() : 0; }

  const char16_t* XMLAttributes::value(const char16_t* name) const noexcept
  {
    if (!attributes_ || !name)
    {
      return nullptr;
    }
    // Uses Xerces' own lookup by qualified name, which yields null when no attribute matches.
    return xattr(attributes_)->getValue(name);
  }

  const char16_t* XMLAttributes::value(std::string_view name) const noexcept
  {
    if (!attributes_)
    {
      return nullptr;
    }
    const auto* a = xattr(attributes_);
    const XMLSize_t n = a->getLength();
    // Linear scan that compares each qualified name to the ASCII text without converting either
    // side; the first match wins.
    for (XMLSize_t i = 0; i < n; ++i)
    {
      if (XMLHandler::equalsASCII(a->getQName(i), name))
      {
        return a->getValue(i);
      }
    }
    return nullptr;
  }

  const char16_t* XMLAttributes::nameAt(std::size_t index) const noexcept
  {
    return attributes_ ? xattr(attributes_)->getQName(index) : nullptr;
  }

  const char16_t* XMLAttributes::valueAt(std::size_t index) const noexcept
  {
    return attributes_ ? xattr(attributes_)->getValue(index) : nullptr;
  }

  bool XMLAttributes::valueUTF8(std::string_view name, std::string& out) const
  {
    const char16_t* v = value(name);
    if (!v)
    {
      return false;
    }
    // Cleared only on a hit, so a miss leaves whatever the caller had in `out`.
    out.clear();
    XMLHandler::appendUTF8(out, v);
    return true;
  }

  bool XMLAttributes::boolean(std::string_view name, bool absent) const
  {
    std::string text;
    // A missing attribute yields `absent`, but a present attribute with unrecognised text yields
    // false.
    if (!valueUTF8(name, text)) return absent;
    return isXmlTrue(text);
  }

  bool isXmlTrue(std::string_view text) noexcept
  {
    // Trims only space, tab, LF and CR, so " 1 " gives true while "TRUE" and "yes" give false.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text == "true" || text == "1";
  }

  std::string XMLAttributes::valueUTF8(std::string_view name) const
  {
    std::string out;
    // The bool result is dropped, so an absent attribute and an empty value both give "".
    valueUTF8(name, out);
    return out;
  }
} // namespace Zelvor::Internal
