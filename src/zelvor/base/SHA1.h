// Incremental SHA-1 digest (FIPS 180-4), e.g. for file checksums in mzML indexes and mzQC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelvor
{
  class SHA1
  {
  public:
    SHA1();
    void update(const void* data, std::size_t size);
    void update(const std::string& text) { update(text.data(), text.size()); }
    // The digest as 40 lower-case hex digits; ends the computation (call reset() to reuse).
    std::string hexDigest();
    void reset();

    // Digest of a whole text.
    static std::string hash(const std::string& text);

  private:
    void processBlock_(const std::uint8_t* block);
    std::array<std::uint32_t, 5> state_{};
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_bytes_ = 0;
  };
} // namespace Zelvor
