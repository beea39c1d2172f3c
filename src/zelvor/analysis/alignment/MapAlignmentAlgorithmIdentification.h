// Retention-time alignment of runs by the peptides they share: per run, the median retention time of
// every identified peptide; against a reference (a given run, the run sharing most peptides, or the
// median over the runs), each run gets one transformation whose data points are the pairs
// (run RT, reference RT) of its shared peptides. Fitting the model is left to the caller.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class PeptideIdentification;

  class MapAlignmentAlgorithmIdentification : public DefaultParamHandler, public ProgressLogger
  {
  public:
    MapAlignmentAlgorithmIdentification();

    // One transformation per map, in map order. `reference_index` -1: the reference is chosen
    // automatically ('auto_reference') or is the median over the runs. Throws MissingInformation when a
    // map yields no retention time of an identified peptide, or no peptide is shared by enough runs;
    // IllegalArgument for a reference index outside the maps.
    void align(const std::vector<ConsensusMap>& maps, std::vector<TransformationDescription>& transformations, int reference_index = -1);

    // Median retention time per peptide (modified sequence as text) of one map, as the settings select it.
    std::map<std::string, double> retentionTimesOf(const ConsensusMap& map) const;

  protected:
    void updateMembers_() override;

  private:
    // The best hit's key of an identification, or empty when it has none that passes the score cutoff.
    std::string bestKey_(const PeptideIdentification& id) const;

    std::string score_type_;
    bool score_cutoff_ = false;
    double min_score_ = 0.05;
    int min_run_occur_ = 2;
    double max_rt_shift_ = 0.5;
    bool use_unassigned_ = true;
    bool use_feature_rt_ = false;
    bool use_adducts_ = true;
    bool auto_reference_ = true;
    int auto_reference_min_points_ = 3;
  };
} // namespace Zelvor
