/*
 * Decides whether an assay needs a wider RT search and which of the peak groups found there count.
 * `convincing` is the shared test: `wanted` asks it of the first window's groups, and `candidates`
 * asks it of the wider window's groups. `range` gives the wider window around the same centre. The
 * expected order is `wanted`, then extraction over `range`, then `candidates`.
 */
#include <zelvor/analysis/dia/extraction/SecondLook.h>

#include <zelvor/analysis/dia/scoring/RobustAgreement.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  bool SecondLook::convincing(const FeatureScorer::AssayTraces& traces, const PeakGroupPicker::PeakGroup& group)
  {
    const auto& fragments = traces.fragments;
    // Correlation needs at least two fragments and a group spanning at least two points.
    if (fragments.size() < 2 || group.right <= group.left) return false;
    const std::size_t points = group.right - group.left + 1;
    // The buffers are thread_local, so concurrent calls on different threads do not share them.
    // They are cleared each call and their capacity is reused.
    thread_local std::vector<double> areas, pairs;
    areas.clear();
    pairs.clear();
    for (std::size_t i = 0; i < fragments.size(); ++i)
    {
      const auto& t = fragments[i];
      // A group reaching past the end of any fragment trace is not convincing.
      if (group.right >= t.size()) return false;
      double area = 0.0;
      for (std::size_t k = group.left; k <= group.right; ++k) area += t[k];
      // The group's own area for fragment i is preferred; the summed trace stands in only where
      // the group holds none.
      areas.push_back(i < group.areas.size() ? group.areas[i] : area);
    }
    for (std::size_t i = 0; i < fragments.size(); ++i)
      for (std::size_t j = i + 1; j < fragments.size(); ++j)
      {
        const double r =
          FeatureScorer::pearson(fragments[i].data() + group.left, fragments[j].data() + group.left, points);
        // An undefined correlation, as for a flat trace, counts as no agreement (0) rather than
        // being dropped.
        pairs.push_back(std::isnan(r) ? 0.0 : r);
      }
    return RobustAgreement::median(pairs) >= MIN_SHAPE &&
           RobustAgreement::leaveOneOutDotProduct(areas, traces.library_intensities) >= MIN_LIBRARY;
  }

  bool SecondLook::wanted(const FeatureScorer::AssayTraces& traces,
                          const std::vector<PeakGroupPicker::PeakGroup>& groups, double window)
  {
    // Without a wider window, or with fewer than two fragments (no peak group of theirs is
    // convincing), it could add nothing.
    if (window < 0 || traces.fragments.size() < 2) return false;
    return std::none_of(groups.begin(), groups.end(),
                        [&](const PeakGroupPicker::PeakGroup& g) { return convincing(traces, g); });
  }

  std::pair<double, double> SecondLook::range(double centre, double window)
  {
    // With `window` 60, half = 3 * 60 / 2 = 90, so centre 500 gives 410 to 590.
    const double half = WIDENING * window / 2.0;
    return {centre - half, centre + half};
  }

  std::vector<PeakGroupPicker::PeakGroup> SecondLook::candidates(const FeatureScorer::AssayTraces& traces,
                                                                 std::vector<PeakGroupPicker::PeakGroup> groups,
                                                                 double centre, double window)
  {
    std::erase_if(groups, [&](const PeakGroupPicker::PeakGroup& g) {
      // A group whose apex lies in the first window (inclusive bounds) is dropped even if
      // convincing. With centre 500 and window 60, apex 520 goes and apex 540 stays if convincing.
      return std::abs(g.apex_rt - centre) <= window / 2.0 || !convincing(traces, g);
    });
    return groups;
  }
} // namespace Zelvor
