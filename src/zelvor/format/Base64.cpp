/*
 * Encodes bytes to base64 text and decodes it back, using an AVX2 block decoder on x86-64 CPUs
 * that support it. decode runs three stages over one output buffer. The vector stage takes whole
 * 32-character blocks, and a scalar loop takes groups of four alphabet characters. A per-character
 * loop then accumulates bits, skipping whitespace and '=' and throwing on anything else. Each
 * stage stops at the first block or group it cannot handle and leaves the rest to the next stage,
 * so the stages together give the same bytes as the per-character loop alone.
 */
#include <zelvor/format/Base64.h>

#include <zelvor/base/Exception.h>

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Zelvor::Base64
{
  namespace
  {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // kSkip and kInvalid both have the top two bits set, which no alphabet value (0..63) has. The
    // four-character loop tests for both with one mask.
    constexpr std::uint8_t kSkip = 0xFE;
    constexpr std::uint8_t kInvalid = 0xFF;

    constexpr std::array<std::uint8_t, 256> makeTable()
    {
      std::array<std::uint8_t, 256> table{};
      for (auto& v : table) v = kInvalid;
      for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
      // '=' is skipped rather than treated as an end marker, so padding anywhere in the text is
      // ignored.
      table[' '] = table['\n'] = table['\r'] = table['\t'] = table['='] = kSkip;
      return table;
    }
    constexpr auto kTable = makeTable();

#if defined(__x86_64__)
    // All ones in the bytes of `x` from `low` to `high`.
    __attribute__((target("avx2"))) inline __m256i within(__m256i x, char low, char high)
    {
      // These are signed byte compares. The bounds used here lie inside 0..127, so low - 1 and
      // high + 1 do not wrap.
      return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(low - 1))),
                              _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), x));
    }

    // Decodes blocks of 32 characters of the alphabet into 24 bytes each, from `p` on, while the
    // block holds nothing else and `o` has room for a 32-byte store; returns the characters used.
    // The bytes are those the four-character loop gives.
    __attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* p, std::size_t size,
                                                                 unsigned char* o, std::size_t room)
    {
      // Per 32-bit lane: four 6-bit values to one 24-bit value, its bytes then in text order.
      const __m256i pairs = _mm256_set1_epi32(0x01400140);
      // maddubs with pairs multiplies each pair of bytes by 64 and 1, giving a*64+b and c*64+d as
      // 16-bit values. madd with quads then forms (a*64+b)*4096 + (c*64+d), which is the 24-bit
      // group.
      const __m256i quads = _mm256_set1_epi32(0x00011000);
      // Within each 128-bit half, this takes bytes 2, 1, 0 of every 32-bit lane, putting the
      // 24-bit value in big-endian order. It packs 12 bytes and zeroes the last four.
      const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                             10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
      // Moves the second half's 12 bytes next to the first half's, giving 24 contiguous bytes. The
      // last 8 bytes of the 32-byte store are overwritten by later writes or cut by the final
      // resize.
      const __m256i packed = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
      std::size_t used = 0, written = 0;
      // The store writes 32 bytes although only 24 count, hence the check written + 32 <= room.
      while (used + 32 <= size && written + 32 <= room)
      {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + used));
        const __m256i upper = within(x, 'A', 'Z');
        const __m256i lower = within(x, 'a', 'z');
        const __m256i digit = within(x, '0', '9');
        const __m256i plus = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('+'));
        const __m256i slash = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('/'));
        const __m256i valid =
          _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
        // Any byte outside the alphabet, including whitespace and '=', ends the vector stage at
        // this block.
        if (_mm256_movemask_epi8(valid) != -1) break;
        // Added to each character: 'A' -> 0, 'a' -> 26, '0' -> 52, '+' -> 62, '/' -> 63.
        const __m256i shift = _mm256_or_si256(
          _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-65)), _mm256_and_si256(lower, _mm256_set1_epi8(-71))),
          _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(4)),
                          _mm256_or_si256(_mm256_and_si256(plus, _mm256_set1_epi8(19)),
                                          _mm256_and_si256(slash, _mm256_set1_epi8(16)))));
        // The shift bytes wrap mod 256. For example, 'a' (97) + -71 = 26, '+' (43) + 19 = 62 and
        // '/' (47) + 16 = 63.
        const __m256i values = _mm256_add_epi8(x, shift);
        const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), packed);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + written), bytes);
        used += 32;
        written += 24;
      }
      return used;
    }

    bool hasAvx2()
    {
      // The CPU is queried once per process, because the static is initialized on the first call.
      static const bool has = __builtin_cpu_supports("avx2");
      return has;
    }
#endif
  } // namespace

  void encode(const void* data, std::size_t size, std::string& out)
  {
    const auto* in = static_cast<const unsigned char*>(data);
    const std::size_t start = out.size();
    // Output is always padded to a multiple of four: 4 bytes give 8 characters, 2 bytes give 4.
    out.resize(start + (size + 2) / 3 * 4);
    char* o = out.data() + start;
    std::size_t i = 0;
    // Each three bytes become four 6-bit indices, most significant first.
    for (; i + 3 <= size; i += 3)
    {
      const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
      *o++ = kAlphabet[(v >> 18) & 63];
      *o++ = kAlphabet[(v >> 12) & 63];
      *o++ = kAlphabet[(v >> 6) & 63];
      *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = size - i;
    // One leftover byte gives two characters and "==". Two leftover bytes give three characters
    // and "=".
    if (rest > 0)
    {
      std::uint32_t v = std::uint32_t(in[i]) << 16;
      if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
      *o++ = kAlphabet[(v >> 18) & 63];
      *o++ = kAlphabet[(v >> 12) & 63];
      *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      *o++ = '=';
    }
  }

  void decode(std::string_view text, std::string& out)
  {
    // Skipped characters only lower the count, so n stays within text.size()/4*3 plus the three
    // spare bytes.
    out.resize(text.size() / 4 * 3 + 3);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
#if defined(__x86_64__)
    if (hasAvx2())
    {
      const std::size_t used = decodeBlocksAvx2(p, text.size(), o, out.size());
      p += used;
      // Each 32-character block gives 24 bytes, so used/4*3 counts the bytes already written.
      n = used / 4 * 3;
    }
#endif
    // Fast path: four valid characters at a time.
    while (p + 4 <= end)
    {
      const std::uint8_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
      // Any kSkip or kInvalid among the four characters hands the rest of the text to the
      // per-character loop.
      if ((a | b | c | d) & 0xC0) break;
      const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
      o[n++] = static_cast<unsigned char>(v >> 16);
      o[n++] = static_cast<unsigned char>(v >> 8);
      o[n++] = static_cast<unsigned char>(v);
      p += 4;
    }
    for (; p < end; ++p)
    {
      const std::uint8_t v = kTable[*p];
      if (v == kSkip) continue;
      if (v == kInvalid)
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "invalid character in base64 data");
      }
      // Older bits shift out of the 32-bit acc. Only the byte at acc >> bits is ever read.
      acc = (acc << 6) | v;
      bits += 6;
      // Leftover bits short of a byte are dropped. For example, "QQ==" yields 12 bits: one byte is
      // written and 4 bits remain unused.
      if (bits >= 8)
      {
        bits -= 8;
        o[n++] = static_cast<unsigned char>(acc >> bits);
      }
    }
    // Shrinks the buffer to the bytes actually written.
    out.resize(n);
  }
} // namespace Zelvor::Base64
