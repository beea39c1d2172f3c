// Settings of peptidoform inference from transition-level evidence.
#pragma once

namespace Zelvor
{
  // Plain settings with defaults and no logic; the four ipf_max_*_pep fields are PEP limits by
  // name, and the precursor-peakgroup limit (0.4) is tighter than the peak-group and precursor
  // limits (0.7).
  struct PeptidoformInferenceConfig
  {
    bool ipf_ms1_scoring = true;
    bool ipf_ms2_scoring = true;
    bool ipf_h0 = true;
    bool ipf_grouped_fdr = false;
    double ipf_max_peakgroup_pep = 0.7;
    double ipf_max_precursor_pep = 0.7;
    double ipf_max_precursor_peakgroup_pep = 0.4;
    double ipf_max_transition_pep = 0.6;
    bool propagate_signal_across_runs = false;
    double ipf_min_alignment_mapping_confidence = 0.0;
    double across_run_confidence_threshold = 0.5;
  };
} // namespace Zelvor
