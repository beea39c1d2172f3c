/*
 * Compresses and inflates whole buffers as zlib streams through libdeflate or zlib, whichever the
 * build selects, and engine() reports which. Compression state is cached per thread and level, and
 * libdeflate's decompressor per thread, so repeated calls on one thread reuse it; the zlib inflate
 * path creates a new stream on every call. Both uncompress versions start with a buffer sized from
 * the input and double it up to max_size + 1 bytes. They throw ConversionError for corrupt,
 * truncated or oversized streams.
 */
#include <zelvor/base/ZlibCodec.h>

#include <zelvor/base/Exception.h>

#ifdef ZELVOR_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <memory>

namespace Zelvor
{
  namespace
  {
    [[noreturn]] void fail(const std::string& what)
    {
      throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, what);
    }

    [[noreturn]] void failTooLarge(std::size_t max_size)
    {
      fail("zlib data inflating to more than the " + std::to_string(max_size) + " bytes allowed");
    }

#ifdef ZELVOR_HAVE_LIBDEFLATE
    // One compressor per thread and level, one decompressor per thread: allocating them costs more
    // than a typical array.
    struct Compressor
    {
      libdeflate_compressor* state = nullptr;
      int level = -1;
      ~Compressor()
      {
        if (state) libdeflate_free_compressor(state);
      }
      // Reallocates only when the level changes. A failed allocation throws and leaves state null,
      // so the next call tries again.
      libdeflate_compressor* get(int wanted)
      {
        if (state && level != wanted)
        {
          libdeflate_free_compressor(state);
          state = nullptr;
        }
        if (!state)
        {
          state = libdeflate_alloc_compressor(wanted);
          if (!state) fail("zlib initialisation failed");
          level = wanted;
        }
        return state;
      }
    };

    struct Decompressor
    {
      libdeflate_decompressor* state = nullptr;
      ~Decompressor()
      {
        if (state) libdeflate_free_decompressor(state);
      }
      libdeflate_decompressor* get()
      {
        if (!state) state = libdeflate_alloc_decompressor();
        if (!state) fail("zlib initialisation failed");
        return state;
      }
    };
#else
    // One deflate state per thread and level: initialising zlib allocates and clears a few
    // hundred kilobytes, far more than a typical array.
    struct Deflater
    {
      z_stream zs{};
      int level = -100;
      bool ready = false;
      ~Deflater()
      {
        if (ready) deflateEnd(&zs);
      }
      // At the same level, deflateReset prepares the existing state for a new stream. At another
      // level, the old state is ended and a new one is initialised.
      z_stream& get(int wanted)
      {
        if (ready && level != wanted)
        {
          deflateEnd(&zs);
          ready = false;
        }
        if (!ready)
        {
          zs = z_stream{};
          if (deflateInit(&zs, wanted) != Z_OK) fail("zlib initialisation failed");
          ready = true;
          level = wanted;
        }
        else deflateReset(&zs);
        return zs;
      }
    };
#endif
  } // namespace

  const char* ZlibCodec::engine()
  {
#ifdef ZELVOR_HAVE_LIBDEFLATE
    return "libdeflate";
#else
    return "zlib";
#endif
  }

#ifdef ZELVOR_HAVE_LIBDEFLATE
  void ZlibCodec::compress(std::string_view in, std::string& out, int level)
  {
    thread_local Compressor compressor;
    // usual_level (-1) maps to 2; any other level is clamped to 0..9, so 12 becomes 9.
    libdeflate_compressor* state = compressor.get(level == usual_level ? 2 : std::clamp(level, 0, 9));
    // The output is first sized to the compression bound, so space cannot run out, and a result of
    // 0 is treated as failure.
    out.resize(libdeflate_zlib_compress_bound(state, in.size()));
    const std::size_t written = libdeflate_zlib_compress(state, in.data(), in.size(), out.data(), out.size());
    if (written == 0) fail("zlib compression failed");
    out.resize(written);
  }

  void ZlibCodec::uncompress(std::string_view in, std::string& out, std::size_t max_size)
  {
    thread_local Decompressor decompressor;
    libdeflate_decompressor* state = decompressor.get();
    // One byte beyond the bound tells a stream that ends there from one that goes on.
    const std::size_t capacity = max_size == SIZE_MAX ? max_size : max_size + 1;
    // Starts at four times the input size, at least 256 bytes and never above capacity: with no
    // limit, 100 input bytes start at 400, then 800, 1600 and so on.
    out.resize(std::min(std::max<std::size_t>(in.size() * 4, 256), capacity));
    while (true)
    {
      std::size_t consumed = 0, produced = 0;
      const libdeflate_result result =
        libdeflate_zlib_decompress_ex(state, in.data(), in.size(), out.data(), out.size(), &consumed, &produced);
      // With max_size 1000 the buffer stops growing at 1001 bytes. A larger stream either succeeds
      // with 1001 bytes produced or runs out of space, and both cases reach failTooLarge below.
      if (result == LIBDEFLATE_SUCCESS && produced <= max_size)
      {
        out.resize(produced);
        return;
      }
      if (result != LIBDEFLATE_SUCCESS && result != LIBDEFLATE_INSUFFICIENT_SPACE) fail("corrupt zlib data");
      if (out.size() >= capacity) failTooLarge(max_size);
      // zlib never expands data more than about 1032 times; a stream that claims more is corrupt.
      if (out.size() > in.size() * 1100 + 1024) fail("corrupt zlib data");
      // Each retry decompresses `in` again from its start into the larger buffer.
      out.resize(std::min(out.size() * 2, capacity));
    }
  }
#else
  void ZlibCodec::compress(std::string_view in, std::string& out, int level)
  {
    thread_local Deflater deflater;
    // usual_level maps to zlib's default level 6.
    z_stream& zs = deflater.get(level == usual_level ? 6 : std::clamp(level, 0, 9));
    // A buffer of deflateBound bytes is enough for a single Z_FINISH call, so anything other than
    // Z_STREAM_END counts as failure, and total_out trims the unused tail.
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) fail("zlib compression failed");
    out.resize(zs.total_out);
  }

  void ZlibCodec::uncompress(std::string_view in, std::string& out, std::size_t max_size)
  {
    const std::size_t capacity = max_size == SIZE_MAX ? max_size : max_size + 1;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) fail("zlib initialisation failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    out.resize(std::min(std::max<std::size_t>(in.size() * 4, 256), capacity));
    std::size_t produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END)
    {
      if (produced == out.size())
      {
        if (out.size() >= capacity)
        {
          // inflateEnd comes before each throw so that zlib releases its stream state.
          inflateEnd(&zs);
          failTooLarge(max_size);
        }
        // zlib never expands data more than about 1032 times; a stream that claims more is corrupt.
        if (out.size() > in.size() * 1100 + 1024)
        {
          inflateEnd(&zs);
          fail("corrupt zlib data");
        }
        out.resize(std::min(out.size() * 2, capacity));
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      zs.avail_out = static_cast<uInt>(out.size() - produced);
      rc = inflate(&zs, Z_NO_FLUSH);
      // Progress is recomputed from avail_out, and this stays correct after out is resized because
      // each pass points next_out at out.data() + produced.
      produced = out.size() - zs.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR)
      {
        inflateEnd(&zs);
        fail("corrupt zlib data");
      }
      // Z_BUF_ERROR with output room left and no input left means the stream stopped before its
      // end. With no output room, the loop grows out instead.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && zs.avail_out != 0)
      {
        inflateEnd(&zs);
        fail("truncated zlib data");
      }
    }
    inflateEnd(&zs);
    // A stream that ends exactly at capacity (max_size + 1 bytes) leaves the loop normally, so its
    // size is checked here.
    if (produced > max_size) failTooLarge(max_size);
    out.resize(produced);
  }
#endif
} // namespace Zelvor
