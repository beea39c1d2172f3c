// Incremental SHA-1 digest (FIPS 180-4), e.g. for file checksums in mzML indexes and mzQC.
// Computed by OpenSSL's libcrypto (hardware SHA instructions where the CPU has them).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Zelvor
{
  class SHA1
  {
  public:
    SHA1();
    ~SHA1();
    SHA1(const SHA1&) = delete;
    SHA1& operator=(const SHA1&) = delete;

    void update(const void* data, std::size_t size);
    void update(const std::string& text) { update(text.data(), text.size()); }
    // The digest as 40 lower-case hex digits; ends the computation (call reset() to reuse).
    std::string hexDigest();
    void reset();

    // Digest of a whole text.
    static std::string hash(const std::string& text);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
  };
} // namespace Zelvor
