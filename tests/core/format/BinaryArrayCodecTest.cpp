/*
 * Tests Base64 text coding and the binary array codec, which turns numeric arrays into bytes and
 * back into doubles, with optional zlib and numpress compression. A lambda decodes Base64 bit by
 * bit as a reference. The block-wise decoder is checked against it for every byte value at places
 * around the 32-character block edges. encodeBytes returns the encoding it actually used, and
 * decoding is always given that returned description, so a numpress fallback shows both in the
 * reported scheme and in exact values.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/Base64.h>
#include <zelvor/format/BinaryArrayCodec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace Zelvor;

TEST(Base64, KnownVectorsAndWhitespace)
{
  // Every 3 input bytes become 4 characters, and 1 or 2 trailing bytes get two or one '=', as "f"
  // becomes "Zg==".
  const std::pair<std::string, std::string> vectors[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors)
  {
    std::string out;
    Base64::encode(plain.data(), plain.size(), out);
    EXPECT_EQ(out, encoded);
    std::string back;
    Base64::decode(encoded, back);
    EXPECT_EQ(back, plain);
  }
  std::string back;
  // Spaces, newlines and carriage returns between groups are skipped.
  Base64::decode("Zm9v\n YmFy\r\n", back);
  EXPECT_EQ(back, "foobar");
  // '*' is outside the alphabet, so the whole decode fails.
  EXPECT_THROW(Base64::decode("Zm9v*mFy", back), Exception::ConversionError);
}

// Long texts are decoded in blocks of 32 characters: any character at any place of a block must
// give what a character-by-character reading gives (the same bytes, white space and padding
// skipped, the same refusal).
TEST(Base64, BlocksDecodeAsCharacterByCharacter)
{
  // A character's index in this string is its 6-bit value.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Returns false at the first character that is neither in the alphabet nor skipped. Fewer than 8
  // bits left over at the end are dropped.
  auto reference = [&](std::string_view text, std::string& out) {
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text)
    {
      // '=' is skipped wherever it appears, not only at the end.
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '=') continue;
      const auto at = alphabet.find(c);
      if (at == std::string::npos) return false;
      // Each character adds 6 bits, and a byte is taken once 8 are pending. For "Zg", 011001 then
      // 100000 give 0x66 ('f') as their top 8 bits, leaving 4 bits. Older bits shift out of the
      // 32-bit accumulator, which does no harm because at most 13 bits are ever pending.
      acc = (acc << 6) | static_cast<std::uint32_t>(at);
      bits += 6;
      if (bits >= 8)
      {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
    return true;
  };
  std::string bytes, text, expected, decoded;
  // Lengths up to 199 give texts of up to 268 characters, which covers every remainder modulo 3
  // and several whole blocks.
  for (std::size_t length = 0; length < 200; ++length)
  {
    bytes.resize(length);
    // The pattern depends on the length, so each length gets different bytes.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 151 + length * 7) % 256);
    text.clear();
    Base64::encode(bytes.data(), bytes.size(), text);
    Base64::decode(text, decoded);
    EXPECT_EQ(decoded, bytes) << length;
  }
  std::string base;
  // 320 valid characters, ten whole blocks, with no padding.
  for (int i = 0; i < 5; ++i) base += alphabet;
  for (int value = 0; value < 256; ++value)
  {
    // Places on both sides of the block edges 31/32 and 63/64, plus places inside blocks.
    for (const std::size_t place : {0, 5, 31, 32, 47, 63, 64})
    {
      text = base;
      text[place] = static_cast<char>(value);
      // The reference decides which outcome is right: a skipped character or a letter must decode
      // to what the reference gives, and any other byte must throw.
      const bool valid = reference(text, expected);
      if (valid)
      {
        Base64::decode(text, decoded);
        EXPECT_EQ(decoded, expected) << value << " at " << place;
      }
      else
      {
        EXPECT_THROW(Base64::decode(text, decoded), Exception::ConversionError) << value << " at " << place;
      }
    }
  }
}

TEST(BinaryArrayCodec, RoundTripsEveryEncoding)
{
  const std::vector<double> values{100.123456789, 200.5, 300.25, 1234.5678, 1999.999};
  using W = BinaryArrayCodec::Width;
  using S = NumpressConfig::Scheme;
  struct Case
  {
    W width;
    bool zlib;
    S scheme;
    double rel_tolerance;
  };
  // PIC keeps integers, so values may be off by up to 0.5; relative to the smallest value, 100,
  // that is 0.5/100. FLOAT32 and LINEAR allow a relative error of 1e-7, and raw FLOAT64 allows
  // none.
  const Case cases[] = {
    {W::FLOAT64, false, S::NONE, 0.0}, {W::FLOAT64, true, S::NONE, 0.0},  {W::FLOAT32, false, S::NONE, 1e-7},
    {W::FLOAT32, true, S::NONE, 1e-7}, {W::FLOAT64, false, S::LINEAR, 1e-7}, {W::FLOAT64, true, S::LINEAR, 1e-7},
    {W::FLOAT64, false, S::SLOF, 2e-3}, {W::FLOAT64, true, S::PIC, 0.5 / 100.0},
  };
  std::string bytes, scratch, text;
  for (const auto& c : cases)
  {
    NumpressConfig np;
    np.scheme = c.scheme;
    // bytes receives the encoded array, and scratch is working memory.
    const auto used = BinaryArrayCodec::encodeBytes(values.data(), values.size(), c.width, c.zlib, np, bytes, scratch);
    // The values suit every scheme, so no case falls back.
    EXPECT_EQ(used.numpress, c.scheme);
    text.clear();
    Base64::encode(bytes.data(), bytes.size(), text);
    std::vector<double> back;
    std::string s1, s2;
    BinaryArrayCodec::decodeBase64(text, used, back, s1, s2);
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
    {
      // The tolerance scales with each value, and a tiny absolute slack is added on top.
      EXPECT_NEAR(back[i], values[i], c.rel_tolerance * values[i] + 1e-12)
        << static_cast<int>(c.width) << c.zlib << static_cast<int>(c.scheme);
    }
  }
}

// Raw values at any byte offset, of every width; bytes beyond the last whole value are no value,
// and what the output held before is replaced.
TEST(BinaryArrayCodec, RawValuesOfEveryWidthAtAnyOffset)
{
  using W = BinaryArrayCodec::Width;
  // Cutting off the leading byte later leaves the values misaligned. The trailing "yz" adds 2
  // bytes, fewer than any width: 3 floats give 14 bytes, which still decode to 3 values.
  const auto bytesOf = [](const auto& values) {
    std::string out(1, 'x'); // one byte first: the values start off their alignment
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(values[0]));
    return out + "yz";
  };
  const std::vector<float> f32{1.5f, -2.25f, 3.0e30f};
  const std::vector<double> f64{1e-300, -7.125, 123456789.123456789};
  // The minimum is written as -2147483647 - 1 so that the expression stays an int.
  const std::vector<std::int32_t> i32{-2147483647 - 1, 0, 2147483647};
  // Plus and minus 2^53 are exact as doubles, so the expected values can be compared with ==.
  const std::vector<std::int64_t> i64{-(std::int64_t{1} << 53), 42, std::int64_t{1} << 53};
  const std::vector<std::pair<W, std::string>> cases{
    {W::FLOAT32, bytesOf(f32)}, {W::FLOAT64, bytesOf(f64)}, {W::INT32, bytesOf(i32)}, {W::INT64, bytesOf(i64)}};
  const std::vector<std::vector<double>> expected{{1.5, -2.25, static_cast<double>(3.0e30f)},
                                                  {1e-300, -7.125, 123456789.123456789},
                                                  {-2147483648.0, 0.0, 2147483647.0},
                                                  {-9007199254740992.0, 42.0, 9007199254740992.0}};
  for (std::size_t c = 0; c < cases.size(); ++c)
  {
    // Six stale values: getting three back shows that the output is replaced, not appended to.
    std::vector<double> out{9.0, 9.0, 9.0, 9.0, 9.0, 9.0};
    std::string scratch;
    // Dropping the 'x' makes the view start one byte into the string's storage.
    const std::string_view bytes = std::string_view(cases[c].second).substr(1);
    BinaryArrayCodec::decodeBytes(bytes, {cases[c].first, false, NumpressConfig::Scheme::NONE}, out, scratch);
    EXPECT_EQ(out, expected[c]) << "width " << static_cast<int>(cases[c].first);
  }
}

TEST(BinaryArrayCodec, NumpressFallsBackWhenValuesDoNotFit)
{
  // Pic holds non-negative integers only; a negative value must not be silently mangled.
  const std::vector<double> values{10.0, -5.0, 3.0};
  NumpressConfig np;
  np.scheme = NumpressConfig::Scheme::PIC;
  std::string bytes, scratch;
  // A negative value makes the codec report NONE instead of the requested PIC.
  const auto used =
    BinaryArrayCodec::encodeBytes(values.data(), values.size(), BinaryArrayCodec::Width::FLOAT32, false, np, bytes, scratch);
  EXPECT_EQ(used.numpress, NumpressConfig::Scheme::NONE);
  std::vector<double> back;
  BinaryArrayCodec::decodeBytes(bytes, used, back, scratch);
  // Exact equality holds because 10, -5 and 3 are exact in a float.
  EXPECT_EQ(back, values);
}

TEST(BinaryArrayCodec, CorruptDataIsAConversionError)
{
  std::vector<double> out;
  std::string scratch;
  BinaryArrayCodec::Encoding zlib{BinaryArrayCodec::Width::FLOAT64, true, NumpressConfig::Scheme::NONE};
  // The zlib flag sends the bytes to inflation, which rejects them with ConversionError.
  EXPECT_THROW(BinaryArrayCodec::decodeBytes("not zlib at all", zlib, out, scratch), Exception::ConversionError);
}
