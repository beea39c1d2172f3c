// Incremental SHA-1 (FIPS 180-4) for the mzML file checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelvor
{
  class Sha1
  {
  public:
    Sha1() { reset(); }
    void reset();
    void update(const void* data, std::size_t size);
    // Lower-case hex digest; the object is reset afterwards.
    std::string hexDigest();

  private:
    void block_(const unsigned char* p);
    std::array<std::uint32_t, 5> h_{};
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
  };
} // namespace Zelvor
