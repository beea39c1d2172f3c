// A second look for assays whose library RT is far off: when none of the peak groups found in
// the RT window is convincing, the assay's traces over a window three times as wide are searched,
// and the peak groups found there outside the first window are scored as further candidates.
// The rule reads only the traces and the assay, so targets and decoys are looked at alike; the
// candidates' RT deviation scores (rt_deviation, norm_rt_score) tell the learner that they lie
// far from the expected RT.
#pragma once

#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>

#include <utility>
#include <vector>

namespace Zelvor
{
  namespace SecondLook
  {
    // How many times as wide the second window is as the first.
    constexpr double WIDENING = 3.0;
    // A peak group is convincing when the median correlation of its fragment pairs reaches
    // MIN_SHAPE and the dot product of its areas with the library pattern, without the fragment
    // that agrees worst, reaches MIN_LIBRARY: one wrong fragment cannot hide a true peak group.
    constexpr double MIN_SHAPE = 0.8;
    constexpr double MIN_LIBRARY = 0.9;

    // Whether a peak group of `traces` is convincing (see above).
    bool convincing(const FeatureScorer::AssayTraces& traces, const PeakGroupPicker::PeakGroup& group);

    // Whether an assay with these peak groups in its RT window of `window` seconds (negative:
    // the whole run, nothing wider to look at) gets the second look: only where it can add a
    // peak group.
    bool wanted(const FeatureScorer::AssayTraces& traces, const std::vector<PeakGroupPicker::PeakGroup>& groups,
                double window);

    // The RT range of the second look around the first window's centre.
    std::pair<double, double> range(double centre, double window);

    // The candidates among the peak groups of the second look: the convincing ones whose apex
    // lies outside the first window (`window` seconds around `centre`).
    std::vector<PeakGroupPicker::PeakGroup> candidates(const FeatureScorer::AssayTraces& traces,
                                                       std::vector<PeakGroupPicker::PeakGroup> groups, double centre,
                                                       double window);
  } // namespace SecondLook
} // namespace Zelvor
