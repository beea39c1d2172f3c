// Bayesian protein inference on the protein-peptide graph.
//
// Model: every indistinguishable protein group g is present (X_g = 1) with prior probability
// 'model_parameters:prot_prior', independently. A peptide e is emitted by each present parent
// group with probability 'pep_emission' and appears spuriously with 'pep_spurious_emission':
//   P(E_e = 1 | k present parents) = 1 - (1 - spurious) (1 - emission)^k.
// The spectra give each peptide the probability p_e of being correctly identified (its best PSM's
// probability, or 1 - Π (1 - p) over its PSMs with 'keep_best_PSM_only' false); the evidence of the peptide is the mixture
//   L_e(k) = P(E_e = 1 | k) p_e + P(E_e = 0 | k) (1 - p_e).
// The posterior of a group is P(X_g = 1 | evidence) ∝ Σ over states of the other groups of
// Π priors × Π_e L_e(k_e). It is computed exactly, by enumerating the states of every connected
// component with at most 'max_exact_component_size' groups, and by Gibbs sampling with a fixed
// seed (deterministic) for larger components.
//
// PSM probabilities: scores in [0, 1] are probabilities (1 - score when lower is better, as for
// posterior error probabilities); other scores are turned into 1 - q-value by target-decoy
// competition. Without decoys such scores cannot be used (Exception::MissingInformation).
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

namespace Zelvor
{
  class ConsensusMap;
  class ExperimentalDesign;

  class BayesianProteinInferenceAlgorithm : public DefaultParamHandler
  {
  public:
    explicit BayesianProteinInferenceAlgorithm(unsigned debug_level = 0);

    // Infers posterior probabilities of the protein hits of the map's first identification run
    // (score type "Posterior Probability"), annotates the indistinguishable groups with theirs,
    // and with greedy_group_resolution gives every shared peptide to its most probable group.
    // The design is accepted for callers that have one and not used.
    void inferPosteriorProbabilities(ConsensusMap& map, bool greedy_group_resolution, const ExperimentalDesign* design = nullptr) const;

  private:
    unsigned debug_level_;
  };
} // namespace Zelvor
