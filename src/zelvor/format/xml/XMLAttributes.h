// Read-only view of the attributes of the element being started. Valid only during the
// start-element call that hands it out. Texts are null-terminated UTF-16 as the parser
// delivers them; the UTF-8 accessors convert on request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Zelvor::Internal
{
  class XMLAttributes
  {
  public:
    // `attributes` is the parser's attribute list (opaque here); null means none.
    explicit XMLAttributes(const void* attributes = nullptr) noexcept : attributes_(attributes) {}

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }

    // Value of the attribute with that qualified name; null when absent.
    const char16_t* value(const char16_t* name) const noexcept;
    // Same, for an ASCII name (compared without conversion).
    const char16_t* value(std::string_view name) const noexcept;
    const char16_t* value(const char* name) const noexcept { return value(std::string_view(name)); }

    // By position (0 .. size()-1).
    const char16_t* nameAt(std::size_t index) const noexcept;
    const char16_t* valueAt(std::size_t index) const noexcept;

    // UTF-8 value: false (out untouched) when absent.
    bool valueUTF8(std::string_view name, std::string& out) const;
    // UTF-8 value, empty when absent.
    std::string valueUTF8(std::string_view name) const;
    bool has(std::string_view name) const noexcept { return value(name) != nullptr; }
    // An xsd:boolean attribute ("true" or "1", surrounding blanks aside); `absent` when it is missing.
    bool boolean(std::string_view name, bool absent = false) const;

  private:
    const void* attributes_;
  };

  // An xsd:boolean text: true for "true" or "1" (surrounding blanks aside), else false.
  bool isXmlTrue(std::string_view text) noexcept;
} // namespace Zelvor::Internal
