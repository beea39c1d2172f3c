/*
 * Computes posterior probabilities of protein groups with a Bayesian network in which present
 * groups emit peptides, and writes them onto the first protein run of a consensus map.
 * inferPosteriorProbabilities builds a ProteinPeptideGraph and turns PSM scores into hit
 * probabilities, then into peptide probabilities. It links indistinguishable groups to the
 * peptides above the cutoff and splits that bipartite graph into connected components that are
 * solved independently. Each component is marginalised exactly over all its states, or by Gibbs
 * sampling when larger than the configured limit. The posteriors then become hit scores and group
 * annotations, and can optionally prune peptide evidences to the best group.
 */
#include <zelvor/analysis/id/BayesianProteinInferenceAlgorithm.h>

#include <zelvor/analysis/id/FalseDiscoveryRate.h>
#include <zelvor/analysis/id/ProteinPeptideGraph.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  namespace
  {
    // Parameters of the noisy-or emission model; inferPosteriorProbabilities overwrites these
    // defaults from the parameters.
    struct Model
    {
      double prior = 0.3;
      double emission = 0.1;
      double spurious = 0.001;

      // Log-likelihood of a peptide's observed probability p, given how many of its parent groups
      // are present. The chance that the peptide is emitted is a noisy-or: with emission 0.1 and
      // spurious 0.001, no present parent gives 0.001 and one gives 1 - 0.999 * 0.9 = 0.1009. The
      // observation is treated as soft evidence that mixes "emitted" and "not emitted" by p. The
      // 1e-300 keeps the log finite when that mixture is 0.
      double logEvidence(double p, int present_parents) const
      {
        const double emitted = 1.0 - (1.0 - spurious) * std::pow(1.0 - emission, present_parents);
        return std::log(emitted * p + (1.0 - emitted) * (1.0 - p) + 1e-300);
      }
    };

    // One connected component: groups and the peptides between them.
    struct Component
    {
      // Global group indices in ascending order; a group's position here is its local index, its
      // slot in state and its bit in exactMarginals.
      std::vector<std::size_t> groups;
      // Global peptide indices in ascending order; parents_local is indexed in this same order.
      std::vector<std::size_t> peptides;
    };

    // log of the unnormalised joint probability of a state of the component.
    double logJoint(const Model& model, const std::vector<int>& state, const Component& component,
                    const std::vector<std::vector<std::size_t>>& parents_local, const std::vector<double>& probabilities,
                    const std::vector<double>& priors)
    {
      // The result is the sum of independent Bernoulli prior terms for every group plus one
      // evidence term per peptide, whose present-parent count is read from state through the local
      // indices.
      double value = 0.0;
      for (std::size_t i = 0; i < state.size(); ++i)
      {
        const double prior = priors[component.groups[i]];
        value += state[i] ? std::log(prior) : std::log(1.0 - prior);
      }
      for (std::size_t k = 0; k < component.peptides.size(); ++k)
      {
        int present = 0;
        for (std::size_t local : parents_local[k]) present += state[local];
        value += model.logEvidence(probabilities[component.peptides[k]], present);
      }
      return value;
    }
    // The probability of every PSM hit: scores in [0, 1] are probabilities, other scores become
    // 1 - q-value (which needs decoys).
    std::unordered_map<const PeptideHit*, double> hitProbabilities(const ProteinPeptideGraph& graph)
    {
      std::vector<const PeptideHit*> all_hits;
      for (const auto& peptide : graph.peptides)
        for (const PeptideHit* hit : peptide.hits) all_hits.push_back(hit);
      // A single non-NaN score outside [0, 1] sends every hit down the q-value path; NaN scores do
      // not block the direct-probability path.
      bool all_in_unit = true;
      for (const PeptideHit* hit : all_hits)
        if (!std::isnan(hit->getScore()) && (hit->getScore() < 0.0 || hit->getScore() > 1.0)) all_in_unit = false;
      std::unordered_map<const PeptideHit*, double> hit_probability;
      if (all_in_unit)
      {
        for (const PeptideHit* hit : all_hits)
        {
          const double s = hit->getScore();
          // When lower scores are better, s is read as an error probability and flipped; a missing
          // score counts as probability 0.
          hit_probability[hit] = std::isnan(s) ? 0.0 : (graph.higher_better ? s : 1.0 - s);
        }
        return hit_probability;
      }
      std::vector<std::pair<double, bool>> scored;
      for (const PeptideHit* hit : all_hits) scored.emplace_back(hit->getScore(), FalseDiscoveryRate::isDecoy(*hit));
      // Without any decoy, q-values cannot be estimated, so the run stops with MissingInformation.
      if (std::none_of(scored.begin(), scored.end(), [](const auto& s) { return s.second; }))
      {
        throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "Bayesian protein inference needs PSM probabilities: the scores are not in [0, 1] "
                                            "and there are no decoys to turn them into probabilities.");
      }
      const std::vector<double> q = FalseDiscoveryRate::qValues(scored, graph.higher_better);
      // q[i] is taken as the q-value of all_hits[i], so a hit at q-value 0.02 gets probability
      // 0.98.
      for (std::size_t i = 0; i < all_hits.size(); ++i) hit_probability[all_hits[i]] = 1.0 - q[i];
      return hit_probability;
    }

    // A peptide's probability: its best PSM's, or with several PSMs counted the chance that at
    // least one is right (1 - Π (1 - p)). PSMs below the cutoff do not count.
    std::vector<double> peptideProbabilities(const ProteinPeptideGraph& graph,
                                             std::unordered_map<const PeptideHit*, double>& hit_probability, double cutoff,
                                             bool best_only)
    {
      std::vector<double> probability(graph.peptides.size(), 0.0);
      for (std::size_t i = 0; i < graph.peptides.size(); ++i)
      {
        // best starts at 0 and none at 1, so a peptide whose PSMs all fall below the cutoff ends
        // with probability 0 in both modes. For PSMs 0.9 and 0.5, best_only gives 0.9; otherwise
        // the result is 1 - 0.1 * 0.5 = 0.95.
        double best = 0.0, none = 1.0;
        for (const PeptideHit* hit : graph.peptides[i].hits)
        {
          // Clamping keeps 1 - p inside [0, 1], so the product cannot turn negative.
          const double p = std::clamp(hit_probability[hit], 0.0, 1.0);
          if (p < cutoff) continue;
          best = std::max(best, p);
          none *= 1.0 - p;
        }
        probability[i] = best_only ? best : 1.0 - none;
      }
      return probability;
    }

    // The bipartite graph of indistinguishable groups and the peptides (above the cutoff) they explain.
    struct GroupGraph
    {
      // Indistinguishable protein groups from the peptide graph; a group's index in this vector is
      // its global id.
      std::vector<std::vector<std::string>> groups;
      std::unordered_map<std::string, std::size_t> group_of;
      std::vector<std::vector<std::size_t>> parents;  // per peptide: its groups
      std::vector<std::vector<std::size_t>> children; // per group: its peptides
    };

    GroupGraph buildGroupGraph(const ProteinPeptideGraph& graph, const std::vector<double>& probability, double cutoff)
    {
      GroupGraph result;
      result.groups = graph.indistinguishableGroups();
      for (std::size_t g = 0; g < result.groups.size(); ++g)
        for (const auto& a : result.groups[g]) result.group_of[a] = g;
      result.parents.resize(graph.peptides.size());
      result.children.resize(result.groups.size());
      // Decoy peptides support decoy proteins like any other: they stay in the graph.
      for (std::size_t e = 0; e < graph.peptides.size(); ++e)
      {
        // A peptide below the cutoff gets no parents and is no group's child, so it drops out of
        // every component and every likelihood.
        if (probability[e] < cutoff) continue;
        // The set removes repeats when several of a peptide's proteins share one group, and it
        // orders the parent ids.
        std::set<std::size_t> gs;
        for (const auto& a : graph.peptides[e].proteins) gs.insert(result.group_of[a]);
        result.parents[e].assign(gs.begin(), gs.end());
        for (std::size_t g : gs) result.children[g].push_back(e);
      }
      return result;
    }

    // Connected components, breadth first over groups.
    std::vector<Component> connectedComponents(const GroupGraph& graph)
    {
      // -1 marks an unvisited group; a group is marked when it is pushed, so each group enters the
      // work list once.
      std::vector<int> component_of(graph.groups.size(), -1);
      std::vector<Component> components;
      for (std::size_t start = 0; start < graph.groups.size(); ++start)
      {
        if (component_of[start] >= 0) continue;
        Component component;
        // The work list is taken from the back, so groups are visited last-in first-out; the sort
        // below makes the stored order independent of that.
        std::vector<std::size_t> queue = {start};
        component_of[start] = int(components.size());
        // A set is used because a peptide shared by several groups of the component is reached
        // once per parent. A group with no peptides above the cutoff becomes a one-group component
        // whose posterior is its prior.
        std::set<std::size_t> peptides;
        while (!queue.empty())
        {
          const std::size_t g = queue.back();
          queue.pop_back();
          component.groups.push_back(g);
          for (std::size_t e : graph.children[g])
          {
            peptides.insert(e);
            for (std::size_t other : graph.parents[e])
            {
              if (component_of[other] < 0)
              {
                component_of[other] = int(components.size());
                queue.push_back(other);
              }
            }
          }
        }
        std::sort(component.groups.begin(), component.groups.end());
        component.peptides.assign(peptides.begin(), peptides.end());
        components.push_back(std::move(component));
      }
      return components;
    }

    // Priors per group: the model's, or with user-defined priors the largest "Prior" of its members.
    std::vector<double> groupPriors(const GroupGraph& graph, const ProteinIdentification& run, double model_prior, bool user_defined)
    {
      // Every group starts at the model prior; a group with no "Prior" on any member keeps it.
      std::vector<double> priors(graph.groups.size(), model_prior);
      if (!user_defined) return priors;
      std::unordered_map<std::string, double> prior_of;
      for (const auto& hit : run.getHits())
        if (hit.metaValueExists("Prior")) prior_of[hit.getAccession()] = double(hit.getMetaValue("Prior"));
      for (std::size_t g = 0; g < graph.groups.size(); ++g)
      {
        // -1 lies below any valid prior, so members with negative "Prior" values are ignored as
        // well.
        double best = -1.0;
        for (const auto& a : graph.groups[g])
          if (prior_of.count(a)) best = std::max(best, prior_of[a]);
        // Clamping away from 0 and 1 keeps log(prior) and log(1 - prior) finite in logJoint and in
        // the sampler.
        if (best >= 0.0) priors[g] = std::clamp(best, 1e-6, 1.0 - 1e-6);
      }
      return priors;
    }

    // Exact marginals: log-sum-exp over all 2^n states of the component.
    std::vector<double> exactMarginals(const Model& model, const Component& component,
                                       const std::vector<std::vector<std::size_t>>& parents_local, const std::vector<double>& probability,
                                       const std::vector<double>& priors)
    {
      const std::size_t n = component.groups.size();
      std::vector<double> marginal(n, 0.0);
      // The table holds 2^n log-values; max_exact_component_size caps n at 24, which is about 16.8
      // million doubles.
      const std::uint64_t states = std::uint64_t(1) << n;
      std::vector<double> log_values(states);
      std::vector<int> state(n);
      double max_value = -std::numeric_limits<double>::infinity();
      for (std::uint64_t s = 0; s < states; ++s)
      {
        // Bit i of s is the state of local group i; for n = 2, s = 2 means group 0 is absent and
        // group 1 is present.
        for (std::size_t i = 0; i < n; ++i) state[i] = int((s >> i) & 1u);
        log_values[s] = logJoint(model, state, component, parents_local, probability, priors);
        max_value = std::max(max_value, log_values[s]);
      }
      double total = 0.0;
      for (std::uint64_t s = 0; s < states; ++s)
      {
        // Subtracting the largest log-value gives the best state weight 1 and stops every weight
        // from underflowing; the shift cancels in the division below.
        const double w = std::exp(log_values[s] - max_value);
        total += w;
        for (std::size_t i = 0; i < n; ++i)
          if ((s >> i) & 1u) marginal[i] += w;
      }
      for (double& m : marginal) m /= total;
      return marginal;
    }

    // Gibbs sampling: each sweep resamples every group given the others (Rao-Blackwellised).
    std::vector<double> sampledMarginals(const Model& model, const Component& component,
                                         const std::vector<std::vector<std::size_t>>& parents_local,
                                         const std::vector<double>& probability, const std::vector<double>& priors, int sweeps,
                                         std::mt19937_64& random)
    {
      const std::size_t n = component.groups.size();
      // Inverts parents_local so that each group knows the peptides whose likelihood changes when
      // it flips.
      std::vector<std::vector<std::size_t>> children_local(n);
      for (std::size_t k = 0; k < component.peptides.size(); ++k)
        for (std::size_t i : parents_local[k]) children_local[i].push_back(k);
      // All groups start absent, which matches the all-zero present counts.
      std::vector<int> state(n, 0);
      std::vector<int> present(component.peptides.size(), 0);
      std::uniform_real_distribution<double> uniform(0.0, 1.0);
      // The first fifth of the sweeps is discarded: with 2000 sweeps, 400 are burn-in and 1600 are
      // averaged. The gibbs_sweeps minimum of 10 leaves at least 8 sweeps in the denominator.
      const int burn_in = sweeps / 5;
      std::vector<double> counts(n, 0.0);
      for (int sweep = 0; sweep < sweeps; ++sweep)
      {
        for (std::size_t i = 0; i < n; ++i)
        {
          const double prior = priors[component.groups[i]];
          double log_on = std::log(prior), log_off = std::log(1.0 - prior);
          for (std::size_t k : children_local[i])
          {
            // present[k] counts the parents currently on, so removing this group's own state
            // leaves the count of the other parents.
            const int others = present[k] - state[i];
            log_on += model.logEvidence(probability[component.peptides[k]], others + 1);
            log_off += model.logEvidence(probability[component.peptides[k]], others);
          }
          // The logistic of the log-odds is computed from their difference, so large absolute log
          // values do not overflow.
          const double p_on = 1.0 / (1.0 + std::exp(log_off - log_on));
          const int value = uniform(random) < p_on ? 1 : 0;
          if (value != state[i])
          {
            // present changes only on a flip and by the size of the change, which keeps each
            // peptide's parent count in step with state.
            for (std::size_t k : children_local[i]) present[k] += value - state[i];
            state[i] = value;
          }
          // The conditional probability p_on is averaged after burn-in instead of the sampled 0 or
          // 1, which lowers the variance of the estimate.
          if (sweep >= burn_in) counts[i] += p_on;
        }
      }
      std::vector<double> marginal(n, 0.0);
      for (std::size_t i = 0; i < n; ++i) marginal[i] = counts[i] / double(sweeps - burn_in);
      return marginal;
    }

    // Posterior of every group: exact for small components, sampled for large ones.
    std::vector<double> groupPosteriors(const Model& model, const GroupGraph& graph, const std::vector<Component>& components,
                                        const std::vector<double>& probability, const std::vector<double>& priors,
                                        std::size_t exact_limit, int sweeps)
    {
      // Starts from the priors, although every group belongs to exactly one component and is
      // overwritten below.
      std::vector<double> posterior(priors);
      // A fixed seed makes sampled posteriors repeat between runs on the same input; the single
      // generator is shared, so a component's samples depend on the components sampled before it.
      std::mt19937_64 random(20240613);
      for (const auto& component : components)
      {
        const std::size_t n = component.groups.size();
        std::unordered_map<std::size_t, std::size_t> local;
        // Maps global group ids to positions in component.groups, so the solvers can work on
        // compact local arrays.
        for (std::size_t i = 0; i < n; ++i) local[component.groups[i]] = i;
        std::vector<std::vector<std::size_t>> parents_local(component.peptides.size());
        for (std::size_t k = 0; k < component.peptides.size(); ++k)
          for (std::size_t g : graph.parents[component.peptides[k]]) parents_local[k].push_back(local[g]);
        // The choice is made per component: n <= exact_limit enumerates every state, and larger
        // components are sampled.
        const std::vector<double> marginal =
          n <= exact_limit ? exactMarginals(model, component, parents_local, probability, priors)
                           : sampledMarginals(model, component, parents_local, probability, priors, sweeps, random);
        for (std::size_t i = 0; i < n; ++i) posterior[component.groups[i]] = marginal[i];
      }
      return posterior;
    }

    // Protein hits get the posterior of their group (proteins only the peptides name are added);
    // the groups, best first, become the indistinguishable groups (and the protein groups).
    void annotateRun(ProteinIdentification& run, const GroupGraph& graph, const std::vector<double>& posterior, bool annotate_groups)
    {
      std::unordered_set<std::string> present_accessions;
      for (auto& hit : run.getHits())
      {
        present_accessions.insert(hit.getAccession());
        const auto it = graph.group_of.find(hit.getAccession());
        // A run hit whose accession is in no group gets score 0.
        hit.setScore(it == graph.group_of.end() ? 0.0 : posterior[it->second]);
      }
      // Accessions that only the peptides name are inserted as new hits that carry their group's
      // posterior.
      for (const auto& [accession, g] : graph.group_of)
      {
        if (present_accessions.count(accession)) continue;
        ProteinHit hit;
        hit.setAccession(accession);
        hit.setScore(posterior[g]);
        run.insertHit(hit);
      }
      run.setScoreType("Posterior Probability");
      run.setHigherScoreBetter(true);
      run.sort();
      std::vector<ProteinIdentification::ProteinGroup> annotated;
      for (std::size_t g = 0; g < graph.groups.size(); ++g)
      {
        ProteinIdentification::ProteinGroup group;
        group.accessions = graph.groups[g];
        group.probability = posterior[g];
        annotated.push_back(group);
      }
      // stable_sort keeps groups with equal posterior in group-index order.
      std::stable_sort(annotated.begin(), annotated.end(), [](const auto& a, const auto& b) { return a.probability > b.probability; });
      run.getIndistinguishableProteins() = annotated;
      // Indistinguishable groups are always replaced; protein groups are replaced only when
      // annotate_groups is set.
      if (annotate_groups) run.getProteinGroups() = annotated;
    }

    // Every peptide keeps only the evidences of its most probable group (lowest index on ties).
    void resolveGroupsGreedily(ProteinPeptideGraph& peptide_graph, GroupGraph& graph, const std::vector<double>& posterior)
    {
      for (auto& peptide : peptide_graph.peptides)
      {
        // A peptide without proteins has no group to choose.
        if (peptide.proteins.empty()) continue;
        // This covers every peptide of the graph, including those dropped by the cutoff. The first
        // protein's group is the starting choice; a group with a higher posterior, or an equal
        // posterior and a lower index, replaces it.
        std::size_t best = graph.group_of[*peptide.proteins.begin()];
        for (const auto& a : peptide.proteins)
        {
          const std::size_t g = graph.group_of[a];
          if (posterior[g] > posterior[best] || (posterior[g] == posterior[best] && g < best)) best = g;
        }
        for (PeptideHit* hit : peptide.hits)
        {
          std::vector<PeptideEvidence> evidences;
          for (const auto& e : hit->getPeptideEvidences())
          {
            const auto it = graph.group_of.find(e.getProteinAccession());
            // Evidences pointing to accessions outside every group are kept; grouped accessions
            // survive only for the chosen group.
            if (it == graph.group_of.end() || it->second == best) evidences.push_back(e);
          }
          hit->setPeptideEvidences(std::move(evidences));
        }
      }
    }
  } // namespace

  // debug_level only controls the summary line logged after the posteriors are computed.
  BayesianProteinInferenceAlgorithm::BayesianProteinInferenceAlgorithm(unsigned debug_level)
    : DefaultParamHandler("BayesianProteinInferenceAlgorithm"), debug_level_(debug_level)
  {
    defaults_.setValue("psm_probability_cutoff", 0.001, "PSMs with a probability below this are not used.");
    defaults_.setMinFloat("psm_probability_cutoff", 0.0);
    defaults_.setMaxFloat("psm_probability_cutoff", 1.0);
    defaults_.setValue("top_PSMs", 1, "Number of best hits of each identification that are used (0: all).");
    defaults_.setMinInt("top_PSMs", 0);
    defaults_.setValue("keep_best_PSM_only", "true",
                       "A peptide's probability is that of its best PSM; with 'false' all its PSMs count (1 - product of (1 - p)).");
    defaults_.setValidStrings("keep_best_PSM_only", {"true", "false"});
    defaults_.setValue("use_ids_outside_features", "false", "Also use the unassigned peptide identifications.");
    defaults_.setValidStrings("use_ids_outside_features", {"true", "false"});
    defaults_.setValue("annotate_group_probabilities", "true", "Annotate the indistinguishable groups with their posterior.");
    defaults_.setValidStrings("annotate_group_probabilities", {"true", "false"});
    defaults_.setValue("user_defined_priors", "false", "Take protein priors from the protein hits' meta value 'Prior'.");
    defaults_.setValidStrings("user_defined_priors", {"true", "false"});
    // This flag exists only to be refused in inferPosteriorProbabilities.
    defaults_.setValue("update_PSM_probabilities", "false",
                       "Replace PSM scores by posterior peptide probabilities (not supported: 'true' is refused).");
    defaults_.setValidStrings("update_PSM_probabilities", {"true", "false"});
    defaults_.setValue("model_parameters:prot_prior", 0.3, "Prior probability of a protein group to be present.");
    defaults_.setMinFloat("model_parameters:prot_prior", 0.001);
    defaults_.setMaxFloat("model_parameters:prot_prior", 0.999);
    defaults_.setValue("model_parameters:pep_emission", 0.1, "Probability that a present protein emits one of its peptides.");
    defaults_.setMinFloat("model_parameters:pep_emission", 0.0001);
    defaults_.setMaxFloat("model_parameters:pep_emission", 1.0);
    defaults_.setValue("model_parameters:pep_spurious_emission", 0.001, "Probability of a peptide to appear without a present protein.");
    defaults_.setMinFloat("model_parameters:pep_spurious_emission", 0.0);
    defaults_.setMaxFloat("model_parameters:pep_spurious_emission", 0.5);
    defaults_.setValue("max_exact_component_size", 16,
                       "Components with at most this many protein groups are marginalised exactly; larger ones are sampled.");
    defaults_.setMinInt("max_exact_component_size", 1);
    // The cap of 24 bounds the 2^n table built by exactMarginals.
    defaults_.setMaxInt("max_exact_component_size", 24);
    defaults_.setValue("gibbs_sweeps", 2000, "Sweeps of the Gibbs sampler for large components.");
    defaults_.setMinInt("gibbs_sweeps", 10);
    defaultsToParam_();
  }

  void BayesianProteinInferenceAlgorithm::inferPosteriorProbabilities(ConsensusMap& map, bool greedy_group_resolution,
                                                                      const ExperimentalDesign*) const
  {
    // Without a run there is nowhere to write the posteriors, so inference stops before any work.
    if (map.getProteinIdentifications().empty())
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "No protein identification run to infer.");
    }
    // Only the first protein identification run is scored and annotated.
    ProteinIdentification& run = map.getProteinIdentifications().front();
    Model model;
    model.prior = double(param_.getValue("model_parameters:prot_prior"));
    model.emission = double(param_.getValue("model_parameters:pep_emission"));
    model.spurious = double(param_.getValue("model_parameters:pep_spurious_emission"));
    const double cutoff = double(param_.getValue("psm_probability_cutoff"));
    const bool outside = getFlag(param_, "use_ids_outside_features");
    const bool annotate_groups = getFlag(param_, "annotate_group_probabilities");
    const std::size_t exact_limit = std::size_t(int(param_.getValue("max_exact_component_size")));
    const int sweeps = int(param_.getValue("gibbs_sweeps"));
    const bool best_only = getFlag(param_, "keep_best_PSM_only");

    // The refusal comes before any graph is built, so the map is left unchanged.
    if (getFlag(param_, "update_PSM_probabilities"))
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                     "Updating PSM probabilities from the protein posteriors is not supported.");
    }
    const std::size_t top_hits = std::size_t(int(param_.getValue("top_PSMs")));
    // Charge variants are merged (false) and modification variants are kept apart (true),
    // following the argument order used by BasicProteinInferenceAlgorithm; top_hits is passed from
    // 'top_PSMs'.
    ProteinPeptideGraph peptide_graph = ProteinPeptideGraph::build(map, outside, false, true, top_hits);

    std::unordered_map<const PeptideHit*, double> hit_probability = hitProbabilities(peptide_graph);
    const std::vector<double> probability = peptideProbabilities(peptide_graph, hit_probability, cutoff, best_only);

    // The same cutoff filters twice: first single PSMs in peptideProbabilities, then whole
    // peptides here.
    GroupGraph graph = buildGroupGraph(peptide_graph, probability, cutoff);
    const std::vector<Component> components = connectedComponents(graph);
    const std::vector<double> priors =
      groupPriors(graph, run, model.prior, getFlag(param_, "user_defined_priors"));
    const std::vector<double> posterior = groupPosteriors(model, graph, components, probability, priors, exact_limit, sweeps);
    if (debug_level_ > 0)
    {
      getThreadLocalLogDebug() << "Bayesian inference: " << graph.groups.size() << " protein groups in " << components.size()
                               << " components." << std::endl;
    }
    annotateRun(run, graph, posterior, annotate_groups);
    // Greedy pruning runs after annotation, so the run's scores and groups reflect all evidences;
    // it then edits peptide hits in the map through the PeptideHit pointers the graph holds.
    if (greedy_group_resolution) resolveGroupsGreedily(peptide_graph, graph, posterior);
  }
} // namespace Zelvor
