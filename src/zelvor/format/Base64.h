// Base64 (RFC 4648) for the binary arrays of XML peak formats.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Zelvor::Base64
{
  // Appends the encoding of `size` bytes at `data` to `out`.
  void encode(const void* data, std::size_t size, std::string& out);

  // Decodes `text` (whitespace is skipped) into `out` (replaced). Throws ConversionError on
  // characters outside the alphabet.
  void decode(std::string_view text, std::string& out);
} // namespace Zelvor::Base64
