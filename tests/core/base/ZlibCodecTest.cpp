/*
 * Round-trips data through ZlibCodec at several sizes and levels, checks the zlib header of each
 * output, decodes a stream made by another zlib writer, and expects ConversionError for input that
 * is not a whole zlib stream.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/ZlibCodec.h>

#include <gtest/gtest.h>

#include <random>

using namespace Zelvor;

TEST(ZlibCodec, RoundTripsAndReadsStreamsOfOtherWriters)
{
  std::mt19937 random(7);
  for (const std::size_t size : {0u, 1u, 100u, 70000u, 1000000u})
  {
    std::string data(size, '\0');
    // Every seventh byte is random and the rest follow i / 13, so long runs of equal bytes (i = 8
    // to 12 all give 0) keep the data partly compressible.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 7 == 0 ? random() : i / 13); // partly compressible
    for (const int level : {ZlibCodec::usual_level, 1, 6, 9})
    {
      std::string packed, back;
      ZlibCodec::compress(data, packed, level);
      ASSERT_GE(packed.size(), 2u);
      EXPECT_EQ(static_cast<unsigned char>(packed[0]) & 0x0f, 8) << "deflate method in the zlib header";
      // The two header bytes read as a big-endian number must be a multiple of 31, the check the
      // zlib format puts in its header.
      EXPECT_EQ(((static_cast<unsigned char>(packed[0]) << 8) | static_cast<unsigned char>(packed[1])) % 31, 0);
      ZlibCodec::uncompress(packed, back);
      EXPECT_EQ(back, data) << size << " bytes at level " << level;
    }
  }
  // zlib.compress(b"hello hello hello hello", 9) of Python's zlib; bytes after the stream are ignored.
  const unsigned char zlib_made[] = {120, 218, 203, 72, 205, 201, 201, 87, 200, 64, 39, 1, 104, 3, 8, 177, 'x', 'y'};
  std::string out;
  ZlibCodec::uncompress(std::string_view(reinterpret_cast<const char*>(zlib_made), sizeof zlib_made), out);
  EXPECT_EQ(out, "hello hello hello hello");
}

TEST(ZlibCodec, RefusesCorruptAndTruncatedStreams)
{
  std::string packed, out;
  ZlibCodec::compress(std::string(5000, 'a') + "tail", packed);
  // A text that is not zlib, the first half of a valid stream and an empty string must each throw.
  for (const std::string& bad : {std::string("not zlib at all"), packed.substr(0, packed.size() / 2), std::string()})
  {
    EXPECT_THROW(ZlibCodec::uncompress(bad, out), Exception::ConversionError) << bad.size();
  }
}
