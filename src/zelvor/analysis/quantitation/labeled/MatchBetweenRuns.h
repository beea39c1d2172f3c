// Match between runs of MS1-labelled multiplets: one position for every multiplet of a run, so that
// identified and unidentified multiplets of a peptide meet in the linker, and the check of the
// identifications that linking hands to unidentified multiplets of other runs.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusFeature;
  class ConsensusMap;

  class MatchBetweenRuns
  {
  public:
    // The first channel's m/z of a multiplet that has no handle of it (from its identification), or none.
    using FirstChannelMZ = std::function<std::optional<double>(const ConsensusFeature&)>;

    // Every multiplet of a run map takes the m/z of its first channel (map index 0); one without that
    // handle asks `expected_first` and keeps its m/z when that gives none.
    static void placeAtFirstChannel(ConsensusMap& run_map, const FirstChannelMZ& expected_first = {});

    // The m/z tolerance of linking: a value in ppm or in Th.
    struct Tolerance
    {
      double value = 10.0;
      bool ppm = true;
      double at(double mz) const { return ppm ? value * mz * 1e-6 : value; }
    };

    struct Transfers
    {
      std::size_t transferred = 0; // unidentified run multiplets that took the identification of their linked feature
      std::size_t refused = 0;     // unidentified run multiplets split off: a channel lies elsewhere than the identified one's
      std::size_t own = 0;         // unidentified run multiplets split off: their run identifies the peptide itself
    };

    // Per run, the peptides (sequence, charge) of its identified features.
    using OwnPeptides = std::vector<std::set<std::pair<std::string, int>>>;
    // Adds the peptides of the identified features of each run map (in run order) to `own`.
    static void collectOwnPeptides(const std::vector<ConsensusMap>& run_maps, OwnPeptides& own);

    // After linking `run_maps` into `linked` (columns numbered as the linker numbers them): every
    // unidentified run multiplet linked with identified multiplets of other runs takes their identification
    // when each of its channels lies within `tolerance` of the same channel of an identified member and its run
    // does not identify that peptide (at that charge) itself, in `own`: there the run's own feature quantifies the
    // elution, which a transfer would report twice. Otherwise its handles leave the linked feature and form a
    // feature of their own, without identification.
    static Transfers checkTransfers(ConsensusMap& linked, const std::vector<ConsensusMap>& run_maps, const Tolerance& tolerance,
                                    const OwnPeptides& own = {});
  };
} // namespace Zelvor
