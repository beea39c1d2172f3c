/*
 * Computes SHA-1 through OpenSSL's EVP digest interface: the constructor allocates and initialises
 * a context, update feeds bytes, hexDigest finalises it and hex-encodes the result, and reset
 * initialises the same context again for another digest. hash does all of this for one string. The
 * EVP context lives in Context, which is defined here so the header needs no OpenSSL include, and
 * its destructor frees it.
 */
#include <zelvor/base/SHA1.h>

#include <zelvor/base/Exception.h>

#include <openssl/evp.h>

namespace Zelvor
{
  struct SHA1::Context
  {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };

  SHA1::SHA1() : context_(std::make_unique<Context>())
  {
    if (context_->ctx == nullptr)
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "cannot create a SHA-1 context");
    }
    reset();
  }

  SHA1::~SHA1() = default;

  void SHA1::reset()
  {
    if (EVP_DigestInit_ex(context_->ctx, EVP_sha1(), nullptr) != 1)
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "SHA-1 is not available");
    }
  }

  void SHA1::update(const void* data, std::size_t size)
  {
    if (size > 0)
    {
      EVP_DigestUpdate(context_->ctx, data, size);
    }
  }

  std::string SHA1::hexDigest()
  {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest, &length);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i)
    {
      // High nibble first: a byte 0x3f gives "3f".
      text += hex[digest[i] >> 4];
      text += hex[digest[i] & 0x0f];
    }
    return text;
  }

  std::string SHA1::hash(const std::string& text)
  {
    SHA1 sha;
    sha.update(text);
    return sha.hexDigest();
  }
} // namespace Zelvor
