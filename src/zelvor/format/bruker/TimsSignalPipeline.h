// The signal of each spectrum of a timsTOF run as the reader settings ask for it: raw points,
// DIA MS2 frames summed with their neighbours and denoised, the isotopic prefilter, and
// centroiding along m/z and ion mobility.
#pragma once

#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/bruker/TimsPoints.h>
#include <zelvor/format/bruker/TimsTables.h>

#include <map>

namespace Zelvor::Tims
{
  struct Signal
  {
    Points points;        // raw points (when not centroided)
    Centroids centroids;  // when centroided
    bool centroided = false;
    bool hills = false;   // centroids are hills (their bounds may be shown)
  };

  class SignalPipeline
  {
  public:
    using Config = BrukerTimsFile::Config;

    SignalPipeline(const Config& config, FrameReader& reader, const std::vector<FrameRow>& frames,
                   const std::map<std::int64_t, std::vector<Window>>& windows, const MzConverter& to_mz, const ImConverter& to_im);

    // The points of scans [scan_begin, scan_end) of a frame, m/z with the frame's temperature scale.
    Points points(std::size_t frame, std::int64_t scan_begin, std::int64_t scan_end);

    Signal ms1(std::size_t frame);
    // DIA windows (window_group >= 0) are aggregated and prefiltered as set; DDA precursors are not.
    Signal ms2(std::size_t frame, const Window& window);

    // Frames before `frame` that no later spectrum needs are dropped from the cache.
    void release(std::size_t frame);

  private:
    enum class Mode { OFF, GREEDY, HILL };

    const Frame& decoded_(std::size_t frame);
    Signal centroid_(Points points, Mode mode, double mz_ppm, double im_pct, std::int64_t min_hill_length) const;
    Points diaPoints_(std::size_t frame, const Window& window);

    const Config& config_;
    FrameReader& reader_;
    const std::vector<FrameRow>& frames_;
    const MzConverter& to_mz_;
    const ImConverter& to_im_;
    Mode ms1_mode_ = Mode::OFF;
    Mode ms2_mode_ = Mode::OFF;
    double ms2_im_pct_ = 0.0;
    // diaPASEF: the frames of each window group in order, and each frame's place there.
    std::map<std::int64_t, std::vector<std::size_t>> group_frames_;
    std::vector<std::size_t> group_position_;
    std::size_t keep_back_ = 0; // frames a cached frame may lie behind the one in hand
    std::map<std::size_t, Frame> cache_;
  };
} // namespace Zelvor::Tims
