// Extraction windows of the DIA extraction.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  struct ChromExtractParams
  {
    double min_upper_edge_dist = 0.0;      // precursors closer to a window's upper edge are not extracted there (Th)
    double mz_extraction_window = 50.0;    // full width, Th or ppm
    double im_extraction_window = -1.0;    // full width; negative: no ion-mobility window
    bool ppm = true;
    std::string extraction_function = "tophat"; // "tophat" or "bartlett"
    double rt_extraction_window = -1.0;    // full width around the expected RT (s); -1: the whole run
    double extra_rt_extraction_window = 0.0;
    // (expected RT, full width) nodes by ascending RT where the calibration measured how wide the
    // window must be locally; empty: rt_extraction_window everywhere.
    std::vector<std::pair<double, double>> rt_window_profile;
    // (expected RT, offset) nodes by ascending RT: where the RT model misses the relation the
    // calibrants follow, the window's centre lies `offset` seconds from the expected RT, on that
    // relation; empty: the window is centred on the expected RT.
    std::vector<std::pair<double, double>> rt_window_offsets;

    // Full RT window around `expected_rt`: the profile interpolated (its end values beyond its
    // ends), never wider than rt_extraction_window; negative: the whole run.
    double rtWindowAt(double expected_rt) const;

    // The centre of the RT window of an assay expected at `expected_rt`: the offsets interpolated
    // as the widths are.
    double rtWindowCentreAt(double expected_rt) const;

    // One full RT window around the expected RT that holds the window wherever its centre lies:
    // rt_extraction_window widened by twice the largest offset; negative: the whole run.
    double rtWindowAroundExpected() const;
  };
} // namespace Zelvor
