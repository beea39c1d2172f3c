// Peptidoform inference: which of the peptidoforms a peak group's identifying transitions
// support is present. For each peak group, every peptidoform named by its transitions (and,
// with ipf_h0, the hypothesis that none is) gets a uniform prior; each transition multiplies a
// hypothesis by (1 - PEP) when it supports it and by its PEP otherwise. The posterior of a
// peptidoform times the probability that the precursor's peak group is right gives its IPF
// PEP (1 - product). That probability joins the peak-group PEP with the precursor evidence that
// ipf_ms1_scoring (MS1 scores) and ipf_ms2_scoring (the precursor-ion transitions in MS2) let in,
// the two sources combined as independent evidence. q-values are the running mean of the sorted
// PEPs (per number of peptidoforms with ipf_grouped_fdr).
#pragma once

#include <zelvor/analysis/dia/inference/PeptidoformInferenceConfig.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <vector>

namespace Zelvor
{
  class GlimraPeptidoformInference
  {
  public:
    // Peak groups above the peak-group or precursor limits, and transitions above the transition
    // limit, are left out. With propagate_signal_across_runs, a peak group aligned to the reference
    // peak group of another run (mapping confidence at least the minimum) takes each transition
    // the reference holds at a PEP within across_run_confidence_threshold at the lower of the two
    // PEPs.
    std::vector<IPFResultRow> infer(const std::vector<IPFPrecursorRow>& precursors,
                                    const std::vector<IPFTransitionRow>& transitions,
                                    const std::vector<IPFAlignmentRow>& alignments,
                                    const PeptidoformInferenceConfig& config) const;
  };
} // namespace Zelvor
