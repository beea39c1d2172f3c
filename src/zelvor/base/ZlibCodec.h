// Whole-buffer zlib streams (RFC 1950): libdeflate where the build has it (several times faster than
// zlib for the array sizes of mass spectra), zlib otherwise. Both read every zlib stream; the
// bytes written differ between the two but are a valid stream either way.
#pragma once

#include <string>
#include <string_view>

namespace Zelvor
{
  class ZlibCodec
  {
  public:
    // Replaces `out` with the zlib stream of `in` at `level` (1 fastest .. 9 smallest; 6 usual).
    // Throws ConversionError when compression fails.
    static void compress(std::string_view in, std::string& out, int level = 6);
    // Replaces `out` with the bytes of the zlib stream `in`; bytes after the stream's end are
    // ignored. Throws ConversionError for corrupt or truncated data.
    static void uncompress(std::string_view in, std::string& out);
    // "libdeflate" or "zlib".
    static const char* engine();
  };
} // namespace Zelvor
