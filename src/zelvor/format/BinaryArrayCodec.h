// Encoding and decoding of the binary arrays of peak formats (mzML, sqMass): value width,
// zlib compression and MS-Numpress, with base64 as the text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  // MS-Numpress settings of one array kind.
  struct NumpressConfig
  {
    enum class Scheme
    {
      NONE,
      LINEAR,
      PIC,
      SLOF
    };
    Scheme scheme = Scheme::NONE;
    // Fixed point; used when `estimate_fixed_point` is false.
    double fixed_point = 0.0;
    bool estimate_fixed_point = true;
    // Linear only: when > 0, the fixed point is chosen for this absolute m/z accuracy.
    double linear_mass_accuracy = -1.0;
    // A relative round-trip error above this (when > 0) falls back to plain encoding.
    double error_tolerance = 1e-4;
  };

  class BinaryArrayCodec
  {
  public:
    enum class Width
    {
      FLOAT32,
      FLOAT64,
      INT32,
      INT64
    };

    // How one array was (or is to be) encoded.
    struct Encoding
    {
      Width width = Width::FLOAT64;
      bool zlib = false;
      NumpressConfig::Scheme numpress = NumpressConfig::Scheme::NONE;
    };

    // The most values one array may declare: 32 Mi, far above the peaks of any spectrum (a timsTOF
    // frame holds a few million) and few enough to decode in a few hundred MB.
    static constexpr std::size_t max_array_values = std::size_t(1) << 25;
    // zlib never inflates one byte to more than about 1032.
    static constexpr std::size_t max_zlib_ratio = 1032;

    // Decodes raw bytes (base64 already removed) into doubles. `scratch` is reused between calls.
    // With `declared_values` (the array's declared length), a length beyond max_array_values, or
    // more than the compressed bytes can hold, is refused (ConversionError) before anything is
    // inflated, and compressed data is inflated no further than those values need.
    static void decodeBytes(std::string_view bytes, const Encoding& encoding, std::vector<double>& out,
                            std::string& scratch, std::size_t declared_values = SIZE_MAX);

    // Decodes base64 text into doubles.
    static void decodeBase64(std::string_view text, const Encoding& encoding, std::vector<double>& out,
                             std::string& scratch, std::string& scratch2, std::size_t declared_values = SIZE_MAX);

    // Encodes `n` values into raw bytes; the encoding actually used is returned (numpress falls
    // back to plain when its error would exceed the tolerance).
    static Encoding encodeBytes(const double* values, std::size_t n, Width width, bool zlib,
                                const NumpressConfig& numpress, std::string& out, std::string& scratch);

    // zlib streams through base/ZlibCodec (libdeflate where built with it); level -1: its usual level.
    static void zlibCompress(std::string_view in, std::string& out, int level = -1);
    static void zlibUncompress(std::string_view in, std::string& out, std::size_t max_size = SIZE_MAX);
  };
} // namespace Zelvor
