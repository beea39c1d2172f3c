#include <zelvor/format/Base64.h>

#include <zelvor/base/Exception.h>

#include <array>
#include <cstdint>

namespace Zelvor::Base64
{
  namespace
  {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr std::uint8_t kSkip = 0xFE;
    constexpr std::uint8_t kInvalid = 0xFF;

    constexpr std::array<std::uint8_t, 256> makeTable()
    {
      std::array<std::uint8_t, 256> table{};
      for (auto& v : table) v = kInvalid;
      for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
      table[' '] = table['\n'] = table['\r'] = table['\t'] = table['='] = kSkip;
      return table;
    }
    constexpr auto kTable = makeTable();
  } // namespace

  void encode(const void* data, std::size_t size, std::string& out)
  {
    const auto* in = static_cast<const unsigned char*>(data);
    const std::size_t start = out.size();
    out.resize(start + (size + 2) / 3 * 4);
    char* o = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
      const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
      *o++ = kAlphabet[(v >> 18) & 63];
      *o++ = kAlphabet[(v >> 12) & 63];
      *o++ = kAlphabet[(v >> 6) & 63];
      *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = size - i;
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
    out.resize(text.size() / 4 * 3 + 3);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Fast path: four valid characters at a time.
    while (p + 4 <= end)
    {
      const std::uint8_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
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
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8)
      {
        bits -= 8;
        o[n++] = static_cast<unsigned char>(acc >> bits);
      }
    }
    out.resize(n);
  }
} // namespace Zelvor::Base64
