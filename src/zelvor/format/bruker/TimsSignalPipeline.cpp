/*
 * Produces each spectrum's Signal from decoded frames. The constructor picks MS1 and MS2
 * centroiding modes from the config and lists the DIA frames of each window group. points decodes
 * through a cache and converts TOF to m/z; ms1 and ms2 apply the optional isotopic prefilter, then
 * centroid_. For DIA, ms2 can first sum neighbouring frames of the same group, and can then use
 * gaussianCentroids. release drops cached frames more than keep_back_ indices behind; a frame
 * dropped too early is decoded again when next asked for.
 */
#include <zelvor/format/bruker/TimsSignalPipeline.h>

#include <zelvor/format/bruker/TimsCentroiding.h>
#include <zelvor/format/bruker/TimsDiaGrid.h>
#include <zelvor/format/bruker/TimsIsotopicPrefilter.h>

#include <algorithm>

namespace Zelvor::Tims
{
  namespace
  {
    // Suggested 1/K0 tolerance of the greedy boxes when none is set.
    constexpr double kDefaultImPercent = 3.0;
  }

  SignalPipeline::SignalPipeline(const Config& config, FrameReader& reader, const std::vector<FrameRow>& frames,
                                 const std::map<std::int64_t, std::vector<Window>>& windows, const MzConverter& to_mz,
                                 const ImConverter& to_im)
    : config_(config), reader_(reader), frames_(frames), to_mz_(to_mz), to_im_(to_im), group_position_(frames.size(), 0)
  {
    using Algo = BrukerTimsFile::CentroidAlgorithm;
    // Hill-based centroiding needs only the m/z tolerance; the other choice needs both tolerances,
    // else MS1 stays raw.
    if (config.ms1_centroid_algo == Algo::HILLBASED)
    {
      if (config.ms1_centroid_mz_ppm > 0) ms1_mode_ = Mode::HILL;
    }
    else if (config.ms1_centroid_mz_ppm > 0 && config.ms1_centroid_im_pct > 0)
    {
      ms1_mode_ = Mode::GREEDY; // greedy2d, and the tolerances alone (off) as before the algorithm choice
    }
    if (config.ms2_centroid_mz_ppm > 0)
    {
      // An algorithm other than these two leaves MS2 raw.
      if (config.ms2_centroid_algo == Algo::HILLBASED) ms2_mode_ = Mode::HILL;
      if (config.ms2_centroid_algo == Algo::GREEDY2D) ms2_mode_ = Mode::GREEDY;
    }
    // MS2 greedy boxes take MS1's ion mobility tolerance, or 3% when that is not positive.
    ms2_im_pct_ = config.ms1_centroid_im_pct > 0 ? config.ms1_centroid_im_pct : kDefaultImPercent;

    for (std::size_t i = 0; i < frames.size(); ++i)
    {
      const auto it = windows.find(frames[i].id);
      // MS1 frames, frames without windows, and frames whose first window has a negative group are
      // left out; only the first window's group is used.
      if (frames[i].msms_type == 0 || it == windows.end() || it->second.empty() || it->second.front().window_group < 0) continue;
      auto& list = group_frames_[it->second.front().window_group];
      group_position_[i] = list.size();
      list.push_back(i);
    }
    const std::size_t n = config.dia_ms2_n_neighbors > 0 ? static_cast<std::size_t>(config.dia_ms2_n_neighbors) : 0;
    for (const auto& [group, list] : group_frames_)
    {
      // Example: group frames 2, 7, 12 with n = 1 give keep_back_ = 5; with n = 0 it stays 0.
      for (std::size_t k = n; k < list.size(); ++k) keep_back_ = std::max(keep_back_, list[k] - list[k - n]);
    }
  }

  const Frame& SignalPipeline::decoded_(std::size_t frame)
  {
    auto it = cache_.find(frame);
    if (it != cache_.end()) return it->second;
    // std::map references stay valid through later inserts, so the returned Frame lasts until
    // release erases it.
    Frame& decoded = cache_[frame];
    reader_.read(frames_[frame], decoded);
    return decoded;
  }

  void SignalPipeline::release(std::size_t frame)
  {
    // The cache is ordered by frame index, so erasing stops at the first frame still kept.
    for (auto it = cache_.begin(); it != cache_.end() && it->first + keep_back_ <= frame;) it = cache_.erase(it);
  }

  Points SignalPipeline::points(std::size_t frame, std::int64_t scan_begin, std::int64_t scan_end)
  {
    const FrameRow& row = frames_[frame];
    const Frame& data = decoded_(frame);
    const std::int64_t begin = std::clamp<std::int64_t>(scan_begin, 0, row.num_scans);
    // Both ends lie in [0, num_scans], and scan_offsets has num_scans + 1 entries, so index `end`
    // exists; begin == end yields no points.
    const std::int64_t end = std::clamp<std::int64_t>(scan_end, begin, row.num_scans);
    const double scale = to_mz_.scale(row.t1, row.t2);
    Points out;
    out.reserve(data.scan_offsets[static_cast<std::size_t>(end)] - data.scan_offsets[static_cast<std::size_t>(begin)]);
    for (std::int64_t scan = begin; scan < end; ++scan)
    {
      for (std::size_t p = data.scan_offsets[scan]; p < data.scan_offsets[scan + 1]; ++p)
      {
        out.push_back({static_cast<std::uint32_t>(scan), data.tof[p], to_mz_(data.tof[p]) * scale, static_cast<double>(data.intensity[p])});
      }
    }
    return out;
  }

  Signal SignalPipeline::centroid_(Points points, Mode mode, double mz_ppm, double im_pct, std::int64_t min_hill_length) const
  {
    Signal signal;
    if (mode == Mode::OFF)
    {
      signal.points = std::move(points);
      return signal;
    }
    signal.centroided = true;
    if (mode == Mode::GREEDY)
    {
      signal.centroids = greedyCentroids(points, mz_ppm, im_pct, to_im_);
      return signal;
    }
    HillSettings settings;
    settings.mz_ppm = mz_ppm;
    settings.valley_factor = config_.centroid_valley_factor;
    settings.min_length = min_hill_length;
    settings.max_scan_gap = config_.centroid_max_scan_gap;
    signal.centroids = hillCentroids(points, settings, to_im_);
    signal.hills = true;
    return signal;
  }

  Signal SignalPipeline::ms1(std::size_t frame)
  {
    Points p = points(frame, 0, frames_[frame].num_scans);
    if (config_.isotopic_prefilter) p = isotopicPrefilter(p, config_.isotopic_prefilter_tol_ppm);
    return centroid_(std::move(p), ms1_mode_, config_.ms1_centroid_mz_ppm, config_.ms1_centroid_im_pct,
                     config_.ms1_centroid_min_hill_length);
  }

  Points SignalPipeline::diaPoints_(std::size_t frame, const Window& window)
  {
    // Without neighbours, the window is one frame's scans, with no summing or isolation filter.
    if (config_.dia_ms2_n_neighbors <= 0) return points(frame, window.scan_begin, window.scan_end);
    const auto& list = group_frames_.at(window.window_group);
    const std::size_t n = static_cast<std::size_t>(config_.dia_ms2_n_neighbors);
    const std::size_t at = group_position_[frame];
    std::vector<Points> neighbours;
    // The span runs from n group frames before to n after, clipped at both ends; at = 1, n = 2
    // gives k = 0..3.
    for (std::size_t k = at >= n ? at - n : 0; k < list.size() && k <= at + n; ++k)
    {
      neighbours.push_back(points(list[k], window.scan_begin, window.scan_end));
    }
    Points summed = sumPoints(neighbours);
    const double scale = to_mz_.scale(frames_[frame].t1, frames_[frame].t2);
    // Summed cells kept a neighbour frame's m/z, so m/z is recomputed with this frame's scale.
    for (Point& p : summed) p.mz = to_mz_(p.tof) * scale;
    return removeIsolated(summed, config_.dia_ms2_min_support);
  }

  Signal SignalPipeline::ms2(std::size_t frame, const Window& window)
  {
    const bool dia = window.window_group >= 0;
    Points p = dia ? diaPoints_(frame, window) : points(frame, window.scan_begin, window.scan_end);
    // The prefilter applies to DIA only; DDA precursors pass unfiltered.
    if (dia && config_.isotopic_prefilter) p = isotopicPrefilter(p, config_.isotopic_prefilter_tol_ppm);
    // The Gaussian peak picking runs only for DIA with neighbour summing and dia_ms2_centroid set,
    // and no MS2 mode chosen; otherwise centroid_ decides, and OFF returns the points.
    if (ms2_mode_ != Mode::OFF || !dia || config_.dia_ms2_n_neighbors <= 0 || !config_.dia_ms2_centroid)
    {
      return centroid_(std::move(p), ms2_mode_, config_.ms2_centroid_mz_ppm, ms2_im_pct_, config_.ms2_centroid_min_hill_length);
    }
    const double scale = to_mz_.scale(frames_[frame].t1, frames_[frame].t2);
    Signal signal;
    signal.centroided = true;
    // The converter takes a fractional TOF index here, with the same frame scale as the points.
    signal.centroids = gaussianCentroids(p, [&](double tof) { return to_mz_.at(tof) * scale; }, to_im_);
    return signal;
  }
} // namespace Zelvor::Tims
