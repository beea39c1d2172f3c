// Whole-buffer zlib streams (RFC 1950): libdeflate where the build has it (several times faster than
// zlib for the array sizes of mass spectra), zlib otherwise. Both read every zlib stream; the
// bytes written differ between the two but are a valid stream either way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Zelvor
{
  class ZlibCodec
  {
  public:
    // The engine's usual level: with libdeflate 2, whose output on mass spectra is no larger than
    // zlib's at its default level 6 at a fraction of the time; with zlib 6.
    static constexpr int usual_level = -1;
    // Replaces `out` with the zlib stream of `in` at `level` (1 fastest .. 9 smallest, or
    // usual_level). Throws ConversionError when compression fails.
    static void compress(std::string_view in, std::string& out, int level = usual_level);
    // Replaces `out` with the bytes of the zlib stream `in`; bytes after the stream's end are
    // ignored. Throws ConversionError for corrupt or truncated data, and for a stream that
    // inflates to more than `max_size` bytes (found without inflating or allocating more).
    static void uncompress(std::string_view in, std::string& out, std::size_t max_size = SIZE_MAX);
    // "libdeflate" or "zlib".
    static const char* engine();
  };
} // namespace Zelvor
