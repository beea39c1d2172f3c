// Peak groups in the chromatograms of one assay: the traces are smoothed (Savitzky-Golay or
// Gaussian), summed, and every local maximum of the sum becomes a candidate whose borders are
// the nearest minima of the sum on either side (or where it falls below a fraction of the
// apex), where the sum meets zero ("legacy"), or the expected peak width around the apex.
// Candidates are taken by apex height; overlapping ones are dropped.
//
// Per peak group every chromatogram gets its integration borders and area: the group's
// (consensus) borders, or its own peak's borders, found from the group's apex on its smoothed
// trace within the group's borders padded by `resample_boundary` (own borders that stray from
// the consensus by more than `recalculate_max_z` standard deviations go back to the consensus
// when recalculating). The area sums the raw or the smoothed trace between the borders, less
// the background; the quantified area does the same over the points at or above the
// quantification cutoff. On request a group also gets a quality (minus the number of chromatograms
// without an own peak whose apex lies within the group's borders), peak-shape metrics of the
// summed trace, and the total mutual information of the chromatograms.
#pragma once


#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace Zelvor
{
  class Param;

  class PeakGroupPicker
  {
  public:
    enum class Background
    {
      None,     // the whole area
      Original, // less the mean of the border points times the number of points
      Exact     // less the straight line between the border points, point by point (never below it)
    };

    // Every field but border_fraction is a key of the scoring tree; a default-constructed Settings
    // holds the declared defaults (ScoringDefaults).
    struct Settings
    {
      Settings();

      bool use_gauss;
      int sgolay_frame_length;
      int sgolay_polynomial_order;
      double gauss_width;              // s, full width at half maximum
      double min_peak_width;           // s; 0 or negative: no limit
      double peak_width;               // s, expected; positive: borders at the apex +- half of it
      bool legacy_borders;             // borders where the smoothed trace meets zero
      int max_picked;                  // peak groups picked at most; 0 or negative: all
      int max_groups;                  // peak groups reported at most; 0 or negative: all
      bool remove_overlapping;
      double signal_to_noise;          // apex of the sum over the median of the sum
      bool log_sn_problems;
      bool integrate_smoothed;
      Background background;
      bool use_consensus;
      bool recalculate_peaks;
      double recalculate_max_z;
      bool use_precursors;
      bool widest_borders;             // consensus borders of the widest chromatogram peak, not of the sum
      double resample_boundary;        // s around the group's borders where chromatograms' own peaks are sought
      bool compute_quality;
      double minimal_quality;
      double quantification_cutoff;    // trace points below it add nothing to the quantified areas
      double border_fraction = 0.05;   // a border is also where the sum falls below this share of the apex

      bool operator==(const Settings&) const = default;

    private:
      friend class PeakGroupPicker;
      struct Unread
      {
      };
      explicit Settings(Unread) {}
    };

    struct PeakGroup
    {
      std::size_t apex = 0, left = 0, right = 0; // indices into the common time axis
      double apex_rt = 0.0, left_rt = 0.0, right_rt = 0.0;
      double apex_intensity = 0.0; // of the smoothed sum
      // Per fragment trace: integration borders (indices), area and the background taken off it,
      // and the area for quantification (the same integration of the points at or above the
      // quantification cutoff).
      std::vector<std::size_t> trace_left, trace_right;
      std::vector<double> areas, backgrounds, quantified_areas;
      double quality = std::numeric_limits<double>::quiet_NaN();  // with compute_quality
    };

    PeakGroupPicker() : PeakGroupPicker(Settings()) {}
    explicit PeakGroupPicker(const Settings& settings);

    // Settings from a complete scoring tree (ScoringDefaults' keys; a missing key is an
    // error, a yes/no key other than "true" or "false" too). Throws Exception::InvalidParameter
    // for a minimal_quality above 0 with compute_peak_quality on.
    static Settings fromParam(const Param& scoring);

    // Savitzky-Golay smoothing (least-squares polynomial over a sliding frame; shrinking frames
    // at the ends) or Gaussian smoothing with the width in seconds.
    std::vector<double> smooth(const std::vector<double>& rt, const std::vector<double>& values) const;

    // Peak groups of fragment traces that share the time axis `rt`, best first. Precursor traces
    // on the same axis take part in finding the groups when `use_precursors` is set.
    std::vector<PeakGroup> pick(const std::vector<double>& rt, const std::vector<std::vector<double>>& traces,
                                const std::vector<std::vector<double>>& precursors = {}) const;

    const Settings& settings() const { return settings_; }

  private:
    struct Borders
    {
      std::size_t apex = 0, left = 0, right = 0;
      bool found = false;
    };

    // Borders of the peak of `y` at `apex` within [lo, hi].
    Borders borders_(const std::vector<double>& rt, const std::vector<double>& y, std::size_t apex, std::size_t lo,
                     std::size_t hi) const;
    // A chromatogram's own peak: climbing from `start` to the nearest maximum of its smoothed
    // trace within [lo, hi], then its borders there; not found where that maximum holds no signal.
    Borders ownPeak_(const std::vector<double>& rt, const std::vector<double>& smoothed, std::size_t start,
                     std::size_t lo, std::size_t hi) const;
    // The group's borders padded by `resample_boundary`, as indices.
    std::pair<std::size_t, std::size_t> searchRegion_(const std::vector<double>& rt, const PeakGroup& g) const;
    // Integration borders, areas and quality of one group.
    void describe_(const std::vector<double>& rt, const std::vector<std::vector<double>>& traces,
                   const std::vector<std::vector<double>>& smoothed, PeakGroup& g) const;

    Settings settings_;
    // Savitzky-Golay coefficients per half frame width (shrinking frames at the trace ends).
    std::vector<std::vector<double>> sgolay_;
  };
} // namespace Zelvor
