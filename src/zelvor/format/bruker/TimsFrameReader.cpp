/*
 * Decodes one frame per read call from the binary file. Each frame has an 8-byte header holding a
 * total size and a scan count, followed by zstd data. The decompressed words are stored byte plane
 * by byte plane and hold the per-scan peak counts, then TOF-delta and intensity pairs for each
 * peak. Every size taken from the file or the Frames row is checked against the file size and the
 * bounds before a buffer is sized, and any mismatch throws through corrupt. The compressed_ and
 * raw_ buffers are reused across calls.
 */
#include <zelvor/format/bruker/TimsFrameReader.h>

#include <zelvor/base/Exception.h>

#include <zstd.h>

#include <algorithm>
#include <cstdint>

namespace Zelvor::Tims
{
  namespace
  {
    // Used only when the zstd data does not declare its size: a rough limit on output bytes per
    // input byte, plus 1 MiB of slack.
    constexpr std::size_t kMaxCompressionRatio = 1024;
  }

  std::uint64_t framesReach(const std::vector<FrameRow>& frames)
  {
    std::uint64_t reach = 0;
    for (const FrameRow& row : frames)
    {
      // read refuses negative offsets.
      if (row.tims_id < 0) continue; // refused when read
      // The worst case per frame is the largest scan count plus two words per peak; a negative
      // peak count counts as 0.
      const std::uint64_t words = kMaxScans + 2 * static_cast<std::uint64_t>(std::max<std::int64_t>(row.num_peaks, 0));
      // The frame size field is 32 bits, hence the UINT32_MAX cap.
      const std::uint64_t most = std::min<std::uint64_t>(8 + ZSTD_compressBound(words * 4), UINT32_MAX);
      reach = std::max(reach, static_cast<std::uint64_t>(row.tims_id) + most);
    }
    return reach;
  }

  FrameReader::FrameReader(std::unique_ptr<ByteSource> bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name)), dctx_(ZSTD_createDCtx())
  {
  }

  FrameReader::~FrameReader() { ZSTD_freeDCtx(dctx_); }

  void FrameReader::corrupt(const FrameRow& row, const std::string& what) const
  {
    throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name_, "frame " + std::to_string(row.id) + ": " + what);
  }

  void FrameReader::read(const FrameRow& row, Frame& frame)
  {
    // The offsets are sized from the row, not the header, so an early return leaves every offset 0
    // and empty peak arrays.
    frame.scan_offsets.assign(static_cast<std::size_t>(row.num_scans) + 1, 0);
    frame.tof.clear();
    frame.intensity.clear();
    const std::uint64_t file_size = bytes_->size();
    // Sizes from the file are checked against the file before any memory is reserved.
    if (row.tims_id < 0 || static_cast<std::uint64_t>(row.tims_id) + 8 > file_size)
    {
      corrupt(row, "frame offset " + std::to_string(row.tims_id) + " lies outside the file");
    }
    std::uint32_t header[2];
    if (!bytes_->read(static_cast<std::uint64_t>(row.tims_id), reinterpret_cast<char*>(header), sizeof(header)))
    {
      corrupt(row, "cannot read the frame header");
    }
    const std::uint32_t total = header[0];
    const std::uint32_t scans = header[1];
    if (total < 8) corrupt(row, "frame size too small");
    if (total == 8 || row.num_peaks == 0) return; // empty frame
    if (static_cast<std::uint64_t>(row.tims_id) + total > file_size) corrupt(row, "frame size exceeds the file");
    if (scans > kMaxScans) corrupt(row, "absurd scan count " + std::to_string(scans));
    compressed_.resize(total - 8);
    if (!bytes_->read(static_cast<std::uint64_t>(row.tims_id) + 8, compressed_.data(), compressed_.size()))
    {
      corrupt(row, "truncated frame");
    }
    // Example: 3 scans and 4 peaks give 3 + 8 = 11 words, 44 bytes.
    const std::size_t words = scans + 2 * static_cast<std::size_t>(row.num_peaks);
    const unsigned long long declared = ZSTD_getFrameContentSize(compressed_.data(), compressed_.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) corrupt(row, "not zstd data");
    // A declared size must match the row's counts exactly, checked before raw_ is sized.
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != words * 4) corrupt(row, "zstd data does not match the frame's peak count");
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN && words * 4 > compressed_.size() * kMaxCompressionRatio + (1u << 20))
    {
      corrupt(row, "peak count " + std::to_string(row.num_peaks) + " cannot come from " + std::to_string(compressed_.size()) +
                     " bytes of zstd data");
    }
    raw_.resize(words * 4);
    const std::size_t got = ZSTD_decompressDCtx(dctx_, raw_.data(), raw_.size(), compressed_.data(), compressed_.size());
    if (ZSTD_isError(got) || got != raw_.size()) corrupt(row, "zstd data does not match the frame's peak count");
    // The four bytes of each 32-bit word are stored in four planes.
    const std::size_t plane = words;
    const auto* b = reinterpret_cast<const unsigned char*>(raw_.data());
    // Byte k of word i lies at i + k·plane; with 11 words, word 2 is made of bytes 2, 13, 24 and
    // 35.
    auto word = [&](std::size_t i) -> std::uint32_t {
      return std::uint32_t(b[i]) | (std::uint32_t(b[i + plane]) << 8) | (std::uint32_t(b[i + 2 * plane]) << 16) |
             (std::uint32_t(b[i + 3 * plane]) << 24);
    };
    // Words 1..scans-1 hold twice the peak count of scans 0..scans-2; the last scan takes the rest.
    const std::size_t peaks = static_cast<std::size_t>(row.num_peaks);
    std::size_t offset = 0;
    const std::size_t nscans = std::min<std::size_t>(scans, static_cast<std::size_t>(row.num_scans));
    for (std::size_t s = 0; s < nscans; ++s)
    {
      frame.scan_offsets[s] = static_cast<std::uint32_t>(offset);
      // Example: 3 scans, 10 peaks, words 1 and 2 holding 6 and 4 give offsets 0, 3, 5, and the
      // last scan takes peaks 5..9.
      if (s + 1 < scans) offset += word(s + 1) / 2;
      else offset = peaks;
    }
    for (std::size_t s = nscans; s < frame.scan_offsets.size(); ++s) frame.scan_offsets[s] = static_cast<std::uint32_t>(peaks);
    // This check precedes the resizes below, so the peak loops never run with offsets past the
    // arrays.
    if (offset > peaks) corrupt(row, "scan peak counts exceed the frame's peak count");
    frame.tof.resize(peaks);
    frame.intensity.resize(peaks);
    for (std::size_t s = 0; s < nscans; ++s)
    {
      std::uint32_t tof = 0;
      const std::size_t end = frame.scan_offsets[s + 1];
      for (std::size_t p = frame.scan_offsets[s]; p < end; ++p)
      {
        // TOF is delta-coded within each scan and the running sum restarts per scan; the index is
        // one less than the sum. Deltas 5, 2, 3 give 4, 6, 9.
        tof += word(scans + 2 * p);
        frame.tof[p] = tof - 1;
        frame.intensity[p] = word(scans + 2 * p + 1);
      }
    }
  }
} // namespace Zelvor::Tims
