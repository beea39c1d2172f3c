// Decodes the frames of analysis.tdf_bin (TimsCompressionType 2: zstd).
#pragma once

#include <zelvor/format/bruker/TimsSource.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace Zelvor::Tims
{
  // Bounds of values read from analysis.tdf: far above any instrument, far below what would
  // exhaust memory (tables are allocated by these counts).
  constexpr std::size_t kMaxScans = 100000;

  // One row of the Frames table.
  struct FrameRow
  {
    std::int64_t id = 0;
    double time = 0.0;
    char polarity = '+';
    int msms_type = 0;
    std::int64_t tims_id = 0;
    std::int64_t num_scans = 0;
    std::int64_t num_peaks = 0;
    double t1 = std::numeric_limits<double>::quiet_NaN();
    double t2 = std::numeric_limits<double>::quiet_NaN();
  };

  // One decoded frame: per scan the start in the peak arrays.
  struct Frame
  {
    std::vector<std::uint32_t> scan_offsets; // size scans + 1
    std::vector<std::uint32_t> tof;
    std::vector<std::uint32_t> intensity;
  };

  // The bytes of analysis.tdf_bin that the frames can lie in: the end of the last frame at the
  // largest size its counts allow (header, then zstd data of at most as many scans as any frame
  // may hold and two words per peak).
  std::uint64_t framesReach(const std::vector<FrameRow>& frames);

  class FrameReader
  {
  public:
    // `name` is the path shown in errors.
    FrameReader(std::unique_ptr<ByteSource> bytes, std::string name);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Throws ParseError naming the file and frame for corrupt data.
    void read(const FrameRow& row, Frame& frame);

  private:
    [[noreturn]] void corrupt(const FrameRow& row, const std::string& what) const;

    std::unique_ptr<ByteSource> bytes_;
    std::string name_;
    ZSTD_DCtx* dctx_ = nullptr;
    std::vector<char> compressed_;
    std::vector<char> raw_;
  };
} // namespace Zelvor::Tims
