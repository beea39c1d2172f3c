// Multiplet detection of one run, per FAIMS compensation voltage: every object of a CV carries its
// "FAIMS_CV"; runs without FAIMS data are one group.
#pragma once

#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

namespace Zelvor
{
  class Param;

  struct DetectedMultiplets
  {
    ConsensusMap multiplets;   // sorted by position, unique ids
    FeatureMap features;       // channel features
    MSExperiment blacklist;    // reserved peaks
    MSExperiment centroided;   // the centroided spectra, when asked for
    std::size_t cv_count = 0;  // compensation voltages seen (0: no FAIMS data)
  };

  class LabeledMultipletDetection
  {
  public:
    // parameters: the detection's "algorithm:" and "labels:" sections. The MS1 spectra are consumed.
    static DetectedMultiplets detect(const Param& parameters, MSExperiment&& ms1_spectra, bool keep_centroided, int log_type);
  };
} // namespace Zelvor
