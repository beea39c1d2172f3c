// Peak groups in the chromatograms of one assay: the traces are smoothed (Savitzky-Golay or
// Gaussian), summed, and every local maximum of the sum becomes a candidate whose borders are
// the nearest minima of the sum on either side (or where it falls below a fraction of the
// apex). Candidates are taken by apex height; overlapping ones are dropped.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class Param;

  class PeakGroupPicker
  {
  public:
    struct Settings
    {
      bool use_gauss = false;
      int sgolay_frame_length = 11;
      int sgolay_polynomial_order = 3;
      double gauss_width = 30.0;       // s, full width at half maximum
      double min_peak_width = -1.0;    // s; negative: no limit
      double border_fraction = 0.05;   // a border is also where the sum falls below this share of the apex
      int max_groups = 5;              // negative: all
      bool remove_overlapping = true;
      double signal_to_noise = 0.1;    // apex of the sum over the median of the sum
    };

    struct PeakGroup
    {
      std::size_t apex = 0, left = 0, right = 0; // indices into the common time axis
      double apex_rt = 0.0, left_rt = 0.0, right_rt = 0.0;
      double apex_intensity = 0.0; // of the smoothed sum
    };

    PeakGroupPicker() : PeakGroupPicker(Settings()) {}
    explicit PeakGroupPicker(const Settings& settings);

    // Settings from a scoring tree ("TransitionGroupPicker:..." keys; missing keys keep the defaults).
    static Settings fromParam(const Param& scoring);

    // Savitzky-Golay smoothing (least-squares polynomial over a sliding frame; shrinking frames
    // at the ends) or Gaussian smoothing with the width in seconds.
    std::vector<double> smooth(const std::vector<double>& rt, const std::vector<double>& values) const;

    // Peak groups of traces that share the time axis `rt`, best first.
    std::vector<PeakGroup> pick(const std::vector<double>& rt, const std::vector<std::vector<double>>& traces) const;

    const Settings& settings() const { return settings_; }

  private:
    Settings settings_;
    // Savitzky-Golay coefficients per half frame width (shrinking frames at the trace ends).
    std::vector<std::vector<double>> sgolay_;
  };
} // namespace Zelvor
