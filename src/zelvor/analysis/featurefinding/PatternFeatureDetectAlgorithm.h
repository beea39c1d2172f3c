// Detection of peptide multiplets in the MS1 spectra of an MS1-labelled run (SILAC, dimethyl, ICPL).
//
// Every spectrum is centroided (profile data) and searched for the isotope patterns of the label mass
// patterns (MultiplexDeltaMassesGenerator) at every charge: per channel at least the lower bound of
// 'isotopes_per_peptide' consecutive isotopic peaks, an isotope pattern that correlates with the averagine
// pattern of its mass and, between channels, with each other. With 'knock_out' the subsets of the channels
// (partial multiplets) are searched as well, after the complete patterns. Hits of one pattern and charge at
// the same m/z in neighbouring spectra form a multiplet; multiplets eluting shorter than 'rt_min' are
// dropped. Multiplets are taken complete patterns first, then by intensity; the peaks a multiplet uses are
// reserved (the blacklist, with the unique id of the owning channel feature per peak) and cannot serve
// another one.
//
// Results: one consensus feature per multiplet (one handle per detected channel, map index = channel
// index of the labels text), one feature per detected channel (intensity: the summed isotopic peaks over
// the elution), the blacklist (reserved peaks per spectrum, owner ids in the string array "owner") and the
// centroided spectra.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <string>

namespace Zelvor
{
  class PatternFeatureDetectAlgorithm : public DefaultParamHandler, public ProgressLogger
  {
  public:
    // Name of the blacklist spectra's string data array with the owner id of each reserved peak.
    static const std::string OWNER_ARRAY;

    PatternFeatureDetectAlgorithm();

    // Detects the multiplets of `spectra` (MS1, sorted by RT); the spectra are consumed.
    void run(MSExperiment& spectra, bool progress);

    ConsensusMap& getConsensusMap() { return consensus_map_; }
    FeatureMap& getFeatureMap() { return feature_map_; }
    MSExperiment& getBlacklist() { return blacklist_; }
    MSExperiment& getCentroidedExperiment() { return centroided_; }

  private:
    ConsensusMap consensus_map_;
    FeatureMap feature_map_;
    MSExperiment blacklist_;
    MSExperiment centroided_;
  };
} // namespace Zelvor
