// Generated per-run consensus maps of a duplex SILAC experiment (light "no_label", heavy "Lys8Arg10"):
// one multiplet per identified peptide with a known heavy/light ratio per protein, a run-specific
// retention-time distortion, a few decoy peptides, and one identification run per map.
#pragma once

#include <zelvor/kernel/ConsensusMap.h>

#include <string>
#include <vector>

namespace ZelvorTest
{
  struct LabeledPeptide
  {
    std::string sequence;
    std::string protein;
    double rt = 0.0;    // reference retention time (s)
    double mz = 0.0;    // light m/z at charge 2
    double ratio = 1.0; // heavy / light
    bool decoy = false;
  };

  // `proteins` target proteins ("PROT<i>") with `peptides_per_protein` peptides each; protein i has ratio
  // `ratios[i % ratios.size()]`; plus `decoys` decoy peptides of "DECOY_UNPAIRED<i>" (no target
  // counterpart, so that a picked FDR still counts them).
  std::vector<LabeledPeptide> labeledPeptides(std::size_t proteins, std::size_t peptides_per_protein, const std::vector<double>& ratios,
                                              std::size_t decoys, unsigned seed);

  // The run map of `file`: retention times rt * scale + offset + wobble * sin(rt / 300); intensities with
  // multiplicative noise of up to `noise` (relative) on the heavy channel.
  Zelvor::ConsensusMap labeledRunMap(const std::string& file, const std::vector<LabeledPeptide>& peptides, double scale, double offset,
                                     double wobble, double noise, unsigned seed);
} // namespace ZelvorTest
