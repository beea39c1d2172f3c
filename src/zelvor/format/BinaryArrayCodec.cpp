/*
 * Turns the binary arrays of peak files into doubles and back, combining value width, MS-Numpress
 * and zlib. Decoding goes from base64, through the declared-length checks, to zlib inflation into
 * a scratch buffer limited by the declared length. It then either runs MS-Numpress decoding or
 * widens fixed-width values. Encoding tries MS-Numpress first and checks the round trip against
 * the tolerance. It falls back to the plain width when the scheme cannot hold the values, then
 * compresses with zlib when asked. The returned Encoding records which scheme was really used.
 */
#include <zelvor/format/BinaryArrayCodec.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ZlibCodec.h>
#include <zelvor/format/Base64.h>

#include <MSNumpress.hpp>

#include <cmath>
#include <cstring>
#include <iterator>

namespace Zelvor
{
  namespace np = ms::numpress::MSNumpress;

  void BinaryArrayCodec::zlibCompress(std::string_view in, std::string& out, int level) { ZlibCodec::compress(in, out, level); }

  void BinaryArrayCodec::zlibUncompress(std::string_view in, std::string& out, std::size_t max_size)
  {
    ZlibCodec::uncompress(in, out, max_size);
  }

  namespace
  {
    // The values of a byte buffer (of any alignment) read as T, seen as doubles.
    template <typename T>
    struct WidenedValues
    {
      using iterator_category = std::random_access_iterator_tag;
      using value_type = double;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = double;
      // Byte position of the current value. It need not be aligned for T.
      const char* at;
      double operator*() const
      {
        T v;
        // memcpy, rather than a pointer cast, keeps reads from unaligned buffers well defined.
        std::memcpy(&v, at, sizeof(T));
        return static_cast<double>(v);
      }
      WidenedValues& operator++() { return *this += 1; }
      WidenedValues& operator--() { return *this += -1; }
      WidenedValues& operator+=(difference_type values)
      {
        at += values * static_cast<difference_type>(sizeof(T));
        return *this;
      }
      difference_type operator-(const WidenedValues& other) const
      {
        // Distance counted in values, which lets assign size the vector once.
        return (at - other.at) / static_cast<difference_type>(sizeof(T));
      }
      bool operator==(const WidenedValues& other) const { return at == other.at; }
      bool operator!=(const WidenedValues& other) const { return at != other.at; }
    };

    // Each value written once into memory of the exact size: no zero-filled array first.
    template <typename T>
    void widen(std::string_view bytes, std::vector<double>& out)
    {
      // Trailing bytes short of a whole value are ignored. For example, 10 bytes read as float
      // give 2 values.
      const std::size_t n = bytes.size() / sizeof(T);
      out.assign(WidenedValues<T>{bytes.data()}, WidenedValues<T>{bytes.data() + n * sizeof(T)});
    }

    // The most bytes `values` values take in this encoding before compression (MS-Numpress: a
    // header and at most 4.5 bytes a value); SIZE_MAX when the count is not known.
    std::size_t encodedSizeBound(const BinaryArrayCodec::Encoding& encoding, std::size_t values)
    {
      // SIZE_MAX stands for an unknown count and passes through as no limit.
      if (values == SIZE_MAX) return SIZE_MAX;
      // Five bytes per value is the numpress bound of 4.5 rounded up.
      const std::size_t per_value = encoding.numpress != NumpressConfig::Scheme::NONE ? 5
                                    : encoding.width == BinaryArrayCodec::Width::FLOAT32 ||
                                        encoding.width == BinaryArrayCodec::Width::INT32
                                      ? 4
                                      : 8;
      // Guards against overflow. A product that would pass SIZE_MAX is also treated as no limit.
      if (values > (SIZE_MAX - 16) / per_value) return SIZE_MAX;
      return values * per_value + 16;
    }

    // The fewest bytes `values` values take before compression (MS-Numpress: half a byte a value).
    std::size_t decodedSizeFloor(const BinaryArrayCodec::Encoding& encoding, std::size_t values)
    {
      // Numpress needs at least half a byte per value, so 1000 values need at least 500 bytes.
      if (encoding.numpress != NumpressConfig::Scheme::NONE) return values / 2;
      return values * (encoding.width == BinaryArrayCodec::Width::FLOAT32 || encoding.width == BinaryArrayCodec::Width::INT32
                         ? 4
                         : 8);
    }

    // A declared length no array may have, or more values than `compressed` bytes inflate to.
    void checkDeclaredLength(std::string_view compressed, const BinaryArrayCodec::Encoding& encoding,
                             std::size_t declared_values)
    {
      if (declared_values == SIZE_MAX) return;
      if (declared_values > BinaryArrayCodec::max_array_values)
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "declared length " + std::to_string(declared_values) + " beyond the " +
                                           std::to_string(BinaryArrayCodec::max_array_values) +
                                           " values an array may hold");
      }
      const std::size_t needed = decodedSizeFloor(encoding, declared_values);
      // For example, 100 zlib bytes allow at most 100*1032+64 = 103264 decoded bytes, so 20000
      // float64 values (160000 bytes) are refused. Uncompressed data gets no such check.
      if (encoding.zlib && needed > compressed.size() * BinaryArrayCodec::max_zlib_ratio + 64)
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "declared length " + std::to_string(declared_values) + " needs at least " +
                                           std::to_string(needed) + " bytes, more than " +
                                           std::to_string(compressed.size()) + " zlib bytes inflate to");
      }
    }

    void numpressDecode(std::string_view bytes, NumpressConfig::Scheme scheme, std::vector<double>& out)
    {
      const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
      // Room for two values per input byte plus 8, matching the half-byte-per-value floor used in
      // decodedSizeFloor.
      out.resize(bytes.size() * 2 + 8);
      std::size_t n = 0;
      try
      {
        switch (scheme)
        {
          case NumpressConfig::Scheme::LINEAR: n = np::decodeLinear(data, bytes.size(), out.data()); break;
          case NumpressConfig::Scheme::PIC: n = np::decodePic(data, bytes.size(), out.data()); break;
          case NumpressConfig::Scheme::SLOF: n = np::decodeSlof(data, bytes.size(), out.data()); break;
          case NumpressConfig::Scheme::NONE: break;
        }
      }
      catch (...)
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "corrupt MS-Numpress data");
      }
      // A returned count of size_t(-1) is also treated as corrupt data.
      if (n == static_cast<std::size_t>(-1))
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "corrupt MS-Numpress data");
      }
      out.resize(n);
    }
  } // namespace

  void BinaryArrayCodec::decodeBytes(std::string_view bytes, const Encoding& encoding, std::vector<double>& out,
                                     std::string& scratch, std::size_t declared_values)
  {
    checkDeclaredLength(bytes, encoding, declared_values);
    if (encoding.zlib)
    {
      // The inflate limit is the encoded size bound for the declared count, or SIZE_MAX when no
      // count is declared.
      ZlibCodec::uncompress(bytes, scratch, encodedSizeBound(encoding, declared_values));
      // bytes now views scratch, so scratch must not change until decoding ends.
      bytes = scratch;
    }
    if (encoding.numpress != NumpressConfig::Scheme::NONE)
    {
      numpressDecode(bytes, encoding.numpress, out);
      return;
    }
    switch (encoding.width)
    {
      case Width::FLOAT32: widen<float>(bytes, out); break;
      case Width::FLOAT64: widen<double>(bytes, out); break;
      case Width::INT32: widen<std::int32_t>(bytes, out); break;
      case Width::INT64: widen<std::int64_t>(bytes, out); break;
    }
  }

  void BinaryArrayCodec::decodeBase64(std::string_view text, const Encoding& encoding, std::vector<double>& out,
                                      std::string& scratch, std::string& scratch2, std::size_t declared_values)
  {
    // scratch2 holds the base64 output and scratch the inflated data. They must be distinct
    // buffers, because bytes views one while the other is written.
    Base64::decode(text, scratch2);
    decodeBytes(scratch2, encoding, out, scratch, declared_values);
  }

  BinaryArrayCodec::Encoding BinaryArrayCodec::encodeBytes(const double* values, std::size_t n, Width width, bool zlib,
                                                           const NumpressConfig& numpress, std::string& out,
                                                           std::string& scratch)
  {
    // Starts as the plain encoding. numpress is recorded only once numpress bytes are kept.
    Encoding used{width, zlib, NumpressConfig::Scheme::NONE};
    // With zlib, the uncompressed bytes go to scratch and are then compressed into out. Without
    // zlib they go straight to out.
    std::string& raw = zlib ? scratch : out;
    raw.clear();
    bool encoded = false;
    if (numpress.scheme != NumpressConfig::Scheme::NONE && n > 0)
    {
      // Room for the 4.5-bytes-per-value worst case plus a header.
      raw.resize(n * 5 + 16);
      auto* dst = reinterpret_cast<unsigned char*>(raw.data());
      std::size_t bytes = 0;
      double fp = numpress.fixed_point;
      bool representable = true;
      // A negative or non-finite value switches pic and slof to the plain path through
      // Scheme::NONE.
      if (numpress.scheme != NumpressConfig::Scheme::LINEAR)
      {
        // pic and slof hold non-negative values only
        for (std::size_t i = 0; i < n && representable; ++i) representable = values[i] >= 0 && std::isfinite(values[i]);
      }
      try
      {
        switch (representable ? numpress.scheme : NumpressConfig::Scheme::NONE)
        {
          case NumpressConfig::Scheme::LINEAR:
            if (numpress.estimate_fixed_point)
            {
              // With linear_mass_accuracy > 0 the fixed point is chosen for that accuracy.
              // Otherwise the general estimate is used.
              fp = numpress.linear_mass_accuracy > 0 ? np::optimalLinearFixedPointMass(values, n, numpress.linear_mass_accuracy)
                                                     : np::optimalLinearFixedPoint(values, n);
            }
            // A non-positive fixed point leaves bytes at 0, which leads to plain encoding.
            if (fp > 0) bytes = np::encodeLinear(values, n, dst, fp);
            break;
          case NumpressConfig::Scheme::PIC: bytes = np::encodePic(values, n, dst); break;
          case NumpressConfig::Scheme::SLOF:
            if (numpress.estimate_fixed_point) fp = np::optimalSlofFixedPoint(values, n);
            if (fp > 0) bytes = np::encodeSlof(values, n, dst, fp);
            break;
          case NumpressConfig::Scheme::NONE: break;
        }
      }
      catch (...)
      {
        bytes = 0; // the library throws on values it cannot hold: plain encoding instead
      }
      if (bytes > 0)
      {
        raw.resize(bytes);
        encoded = true;
        // With error_tolerance <= 0, no round-trip check is made.
        if (numpress.error_tolerance > 0)
        {
          // Check the round trip; values numpress cannot hold (negatives for pic/slof, overflow) fall back.
          std::vector<double> back;
          numpressDecode(raw, numpress.scheme, back);
          if (back.size() != n) encoded = false;
          for (std::size_t i = 0; encoded && i < n; ++i)
          {
            const double diff = std::fabs(back[i] - values[i]);
            const double scale = std::max(std::fabs(values[i]), 1.0);
            // The schemes' own rounding is expected: pic rounds to integers, slof to 1/fp in log space,
            // linear to the requested mass accuracy. The check catches what they cannot hold.
            double allowed = numpress.error_tolerance * scale;
            // PIC allows just over 0.5. SLOF allows (|v|+1)/fp, so v = 99 with fp = 10000 allows
            // 0.01. Linear takes the larger of the relative tolerance and the mass accuracy.
            if (numpress.scheme == NumpressConfig::Scheme::PIC) allowed = 0.5 + 1e-9;
            else if (numpress.scheme == NumpressConfig::Scheme::SLOF) allowed = (std::fabs(values[i]) + 1.0) / fp;
            else if (numpress.linear_mass_accuracy > 0) allowed = std::max(allowed, numpress.linear_mass_accuracy * 1.001);
            // The negated form also rejects a NaN difference.
            if (!(diff <= allowed)) encoded = false;
          }
        }
      }
      if (encoded) used.numpress = numpress.scheme;
      else raw.clear();
    }
    // The plain path is reached with numpress off, with n == 0, or after any numpress fallback.
    if (!encoded)
    {
      switch (width)
      {
        case Width::FLOAT32:
        {
          raw.resize(n * 4);
          for (std::size_t i = 0; i < n; ++i)
          {
            // Narrowing to float keeps only about seven significant digits.
            const float f = static_cast<float>(values[i]);
            std::memcpy(raw.data() + i * 4, &f, 4);
          }
          break;
        }
        case Width::FLOAT64:
          raw.resize(n * 8);
          // Doubles are copied as they lie in memory, so the bytes follow the host byte order, as
          // do the other memcpy paths.
          if (n) std::memcpy(raw.data(), values, n * 8);
          break;
        case Width::INT32:
        {
          raw.resize(n * 4);
          for (std::size_t i = 0; i < n; ++i)
          {
            // llround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
            const auto v = static_cast<std::int32_t>(std::llround(values[i]));
            std::memcpy(raw.data() + i * 4, &v, 4);
          }
          break;
        }
        case Width::INT64:
        {
          raw.resize(n * 8);
          for (std::size_t i = 0; i < n; ++i)
          {
            const auto v = static_cast<std::int64_t>(std::llround(values[i]));
            std::memcpy(raw.data() + i * 8, &v, 8);
          }
          break;
        }
      }
    }
    // Compresses at zlibCompress's default level of -1.
    if (zlib) zlibCompress(raw, out);
    // The returned Encoding mirrors the requested width and zlib flag. Its numpress field is set
    // only when numpress bytes were kept.
    return used;
  }
} // namespace Zelvor
