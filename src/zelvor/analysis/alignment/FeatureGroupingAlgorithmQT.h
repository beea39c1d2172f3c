// Links the consensus features of several maps (runs) by quality-threshold clustering: a cluster holds
// at most one feature per map, all its members lie pairwise within the m/z and retention-time limits,
// and of the candidate clusters the one with the most maps (then the smallest mean distance to its seed)
// is taken first. Unlinked features stay as clusters of one.
//
// The output map has the columns of all input maps, map after map (column index = the number of columns
// of the maps before it + the column's rank in its map); every handle and every identification's
// "map_index" is rewritten to the output column, so the output is a map of all runs' channels.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

#include <cstdint>
#include <map>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;

  class FeatureGroupingAlgorithmQT : public DefaultParamHandler
  {
  public:
    FeatureGroupingAlgorithmQT();

    // Links `maps` into `out` (cleared first). Throws IllegalArgument for fewer than one map and
    // ElementNotFound for a handle whose map index has no column in its map.
    void group(const std::vector<ConsensusMap>& maps, ConsensusMap& out) const;

    // The output column of every (map, column index) pair, as `group` numbers them.
    static std::vector<std::map<std::uint64_t, std::uint64_t>> outputColumns(const std::vector<ConsensusMap>& maps);

  protected:
    void updateMembers_() override;

  private:
    bool use_identifications_ = false;
    bool ignore_charge_ = false;
    bool ignore_adduct_ = true;
    double max_rt_ = 100.0;
    double rt_exponent_ = 1.0;
    double rt_weight_ = 1.0;
    double max_mz_ = 0.3;
    bool mz_ppm_ = false;
    double mz_exponent_ = 2.0;
    double mz_weight_ = 1.0;
    double intensity_exponent_ = 1.0;
    double intensity_weight_ = 0.0;
    bool intensity_log_ = false;
  };
} // namespace Zelvor
