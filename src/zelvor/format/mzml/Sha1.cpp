/*
 * Computes SHA-1 digests incrementally. update() feeds bytes through a 64-byte buffer. block_()
 * compresses each full block into the five-word state h_. hexDigest() appends the padding and bit
 * length through update() itself, prints h_ as 40 lower-case hex characters, and then resets the
 * object.
 */
#include <zelvor/format/mzml/Sha1.h>

#include <cstring>

namespace Zelvor
{
  namespace
  {
    // Left rotation. n is always 1, 5 or 30 here, so the shift by 32 - n stays inside the 32-bit
    // width.
    inline std::uint32_t rol(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
  } // namespace

  void Sha1::reset()
  {
    // The five standard SHA-1 initial hash words. The buffer and byte count restart at zero, so
    // the object can hash a new message.
    h_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    buffered_ = 0;
    length_ = 0;
  }

  void Sha1::block_(const unsigned char* p)
  {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
    {
      // Message words are read big-endian: bytes 01 02 03 04 give 0x01020304.
      w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) | (std::uint32_t(p[4 * i + 2]) << 8) |
             std::uint32_t(p[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i)
    {
      std::uint32_t f, k;
      if (i < 20)
      {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      }
      else if (i < 40)
      {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      }
      else if (i < 60)
      {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      }
      else
      {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  void Sha1::update(const void* data, std::size_t size)
  {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += size;
    if (buffered_ > 0)
    {
      // A partly filled buffer is topped up first. For example, with 40 bytes buffered and 100
      // new, 24 are taken to complete and compress a block. The remaining 76 are then handled as
      // one direct 64-byte block plus 12 buffered bytes.
      const std::size_t take = std::min(size, 64 - buffered_);
      std::memcpy(buffer_.data() + buffered_, p, take);
      buffered_ += take;
      p += take;
      size -= take;
      if (buffered_ < 64) return;
      block_(buffer_.data());
      buffered_ = 0;
    }
    while (size >= 64)
    {
      block_(p);
      p += 64;
      size -= 64;
    }
    std::memcpy(buffer_.data(), p, size);
    buffered_ = size;
  }

  std::string Sha1::hexDigest()
  {
    // Captured before padding, because the padding calls to update also grow length_.
    const std::uint64_t bits = length_ * 8;
    const unsigned char pad = 0x80;
    update(&pad, 1);
    // Zero bytes are fed until 56 are buffered, leaving room for the 8-byte length. If the 0x80
    // byte left more than 56 buffered, the loop first completes a block and wraps to 0.
    const unsigned char zero = 0;
    while (buffered_ != 56) update(&zero, 1);
    unsigned char len[8];
    // The message length is appended big-endian as a bit count, most significant byte first.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(len, 8);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::uint32_t v : h_)
    {
      for (int i = 28; i >= 0; i -= 4) out += hex[(v >> i) & 15];
    }
    reset();
    return out;
  }
} // namespace Zelvor
