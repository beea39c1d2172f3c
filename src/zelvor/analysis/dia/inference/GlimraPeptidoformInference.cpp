/*
 * Turns per-peak-group identifying transitions into a PEP per (peak group, peptidoform).
 * `transitionEvidence` builds each peak group's transition list, optionally borrowing from aligned
 * references in other runs. `precursorPeakgroupPep` filters peak groups and gives the probability
 * that the peak group is wrong. `infer` then normalises each hypothesis's likelihood into
 * posteriors and scales them by that probability. `assignQvalues` finally runs over the results,
 * split by peptidoform count or as one group.
 */
#include <zelvor/analysis/dia/inference/GlimraPeptidoformInference.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // PEP of the enabled precursor evidence (MS1, MS2), each source taken as independent evidence
    // of the precursor with even prior odds; NaN when none is enabled and present.
    double precursorEvidencePep(const IPFPrecursorRow& row, const PeptidoformInferenceConfig& config)
    {
      // `wrong` and `right` are the products of the PEPs and of their complements. With MS1 PEP
      // 0.2 and MS2 PEP 0.5, wrong = 0.1 and right = 0.4, so the PEP is 0.1 / 0.5 = 0.2.
      double wrong = 1.0;
      double right = 1.0;
      bool any = false;
      const auto add = [&](bool enabled, double pep) {
        if (!enabled || !std::isfinite(pep)) return;
        wrong *= pep;
        right *= 1 - pep;
        any = true;
      };
      add(config.ipf_ms1_scoring, row.ms1_precursor_pep);
      add(config.ipf_ms2_scoring, row.ms2_precursor_pep);
      if (!any) return std::numeric_limits<double>::quiet_NaN();
      // Both products are 0 only when the sources contradict outright, as with PEPs 0 and 1; that
      // case counts as wrong.
      return wrong + right > 0 ? wrong / (wrong + right) : 1.0;
    }

    // Precursor and peak group right together: 1 - (1 - peak-group PEP)(1 - precursor PEP).
    double precursorPeakgroupPep(const IPFPrecursorRow& row, const PeptidoformInferenceConfig& config, bool& usable)
    {
      // All three limits must pass. When there is no precursor evidence, only the peak-group and
      // combined limits apply, and the combined PEP equals the peak-group PEP.
      usable = row.peakgroup_pep <= config.ipf_max_peakgroup_pep;
      double pep = row.peakgroup_pep;
      const double precursor_pep = precursorEvidencePep(row, config);
      if (std::isfinite(precursor_pep))
      {
        if (precursor_pep > config.ipf_max_precursor_pep) usable = false;
        // Peak-group PEP 0.1 and precursor PEP 0.2 give 1 - 0.9 * 0.8 = 0.28.
        pep = 1 - (1 - row.peakgroup_pep) * (1 - precursor_pep);
      }
      if (pep > config.ipf_max_precursor_peakgroup_pep) usable = false;
      return pep;
    }

    // An identifying transition of a peak group with the PEP inference gives it.
    struct TransitionEvidence
    {
      // This points into the caller's transition vector, which must outlive the evidence map.
      const IPFTransitionRow* row = nullptr;
      double pep = 1.0;
    };
    using EvidenceByPeakGroup = std::unordered_map<std::int64_t, std::vector<TransitionEvidence>>;

    // The peak groups' transitions within the transition limit. With propagation, a peak group
    // aligned to a reference peak group of another run takes, for every transition the reference
    // holds at a PEP within across_run_confidence_threshold, the lower of the two PEPs (adding the
    // transition where its own is above the limit or missing).
    EvidenceByPeakGroup transitionEvidence(const std::vector<IPFTransitionRow>& transitions,
                                           const std::vector<IPFAlignmentRow>& alignments,
                                           const PeptidoformInferenceConfig& config)
    {
      EvidenceByPeakGroup own;
      for (const auto& transition : transitions)
      {
        // Transitions above the limit are dropped before propagation, so they never count as a
        // reference's evidence.
        if (transition.pep <= config.ipf_max_transition_pep)
          own[transition.feature_id].push_back({&transition, transition.pep});
      }
      if (!config.propagate_signal_across_runs) return own;
      // Propagation reads references only from `own`, so evidence borrowed by one peak group is
      // never passed on again to a third.
      EvidenceByPeakGroup evidence = own;
      for (const auto& alignment : alignments)
      {
        if (alignment.mapping_confidence < config.ipf_min_alignment_mapping_confidence) continue;
        const auto reference = own.find(alignment.reference_feature_id);
        // A reference with no transitions within the limit contributes nothing.
        if (reference == own.end()) continue;
        std::vector<TransitionEvidence>& aligned = evidence[alignment.feature_id];
        for (const TransitionEvidence& confident : reference->second)
        {
          if (confident.pep > config.across_run_confidence_threshold) continue;
          const auto same = std::find_if(aligned.begin(), aligned.end(), [&](const TransitionEvidence& e) {
            return e.row->transition_id == confident.row->transition_id;
          });
          // A transition is matched by transition_id; when both sides hold it, the lower PEP is
          // kept. The added entry points at the reference's row.
          if (same == aligned.end()) aligned.push_back(confident);
          else same->pep = std::min(same->pep, confident.pep);
        }
        // `evidence[...]` creates an entry even when nothing is borrowed; erasing an empty one
        // keeps evidence-less peak groups out of the map, so `infer` skips them.
        if (aligned.empty()) evidence.erase(alignment.feature_id);
      }
      return evidence;
    }

    void assignQvalues(std::vector<IPFResultRow>& rows, const std::vector<std::size_t>& members)
    {
      std::vector<std::size_t> order = members;
      // Stable sorting by ascending PEP makes each q-value the mean PEP of all rows up to it. PEPs
      // 0.01, 0.03 and 0.2 give q-values 0.01, 0.02 and 0.08.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a].pep < rows[b].pep; });
      double sum = 0.0;
      for (std::size_t k = 0; k < order.size(); ++k)
      {
        sum += rows[order[k]].pep;
        rows[order[k]].qvalue = sum / static_cast<double>(k + 1);
      }
    }
  } // namespace

  std::vector<IPFResultRow> GlimraPeptidoformInference::infer(const std::vector<IPFPrecursorRow>& precursors,
                                                              const std::vector<IPFTransitionRow>& transitions,
                                                              const std::vector<IPFAlignmentRow>& alignments,
                                                              const PeptidoformInferenceConfig& config) const
  {
    const EvidenceByPeakGroup evidence = transitionEvidence(transitions, alignments, config);

    std::vector<IPFResultRow> results;
    std::vector<std::size_t> peptidoform_count;
    for (const auto& precursor : precursors)
    {
      bool usable = false;
      const double pg_pep = precursorPeakgroupPep(precursor, config, usable);
      const auto found = evidence.find(precursor.feature_id);
      // Peak groups failing a limit, or without any transition evidence, produce no rows.
      if (!usable || found == evidence.end()) continue;
      const auto& group_evidence = found->second;

      std::set<std::int64_t> peptidoforms;
      for (const auto& transition : group_evidence)
        peptidoforms.insert(transition.row->peptide_ids.begin(), transition.row->peptide_ids.end());
      // If none of the transitions names a peptidoform, there is nothing to infer.
      if (peptidoforms.empty()) continue;

      // Log-likelihoods of each peptidoform and of "none of them".
      std::map<std::int64_t, double> log_likelihood;
      double log_none = 0.0;
      for (const auto peptide : peptidoforms) log_likelihood[peptide] = 0.0;
      for (const auto& transition : group_evidence)
      {
        // Clamping keeps both logarithms finite for PEPs of 0 or 1.
        const double pep = std::min(std::max(transition.pep, 1e-12), 1 - 1e-12);
        log_none += std::log(pep);
        for (auto& [peptide, value] : log_likelihood)
        {
          const bool supports =
            std::find(transition.row->peptide_ids.begin(), transition.row->peptide_ids.end(), peptide) !=
            transition.row->peptide_ids.end();
          // "None" always takes the PEP, while each peptidoform takes 1 - PEP only from
          // transitions naming it.
          value += std::log(supports ? 1 - pep : pep);
        }
      }
      // Subtracting the largest log-likelihood before exponentiating keeps the largest term at 1
      // and avoids underflow. Without ipf_h0, "none" is left out of the normalisation.
      double max_log = config.ipf_h0 ? log_none : -INFINITY;
      for (const auto& entry : log_likelihood) max_log = std::max(max_log, entry.second);
      double total = config.ipf_h0 ? std::exp(log_none - max_log) : 0.0;
      for (const auto& entry : log_likelihood) total += std::exp(entry.second - max_log);
      for (const auto& [peptide, value] : log_likelihood)
      {
        // Worked example: peptidoforms A and B and one transition of PEP 0.1 naming only A, with
        // ipf_h0. The weights are 0.9, 0.1 and 0.1 (none), so A's posterior is 0.9 / 1.1 ≈ 0.818.
        // With pg_pep 0.2, A's PEP is 1 - 0.818 * 0.8 ≈ 0.345.
        const double posterior = std::exp(value - max_log) / total;
        IPFResultRow row;
        row.feature_id = precursor.feature_id;
        row.peptide_id = peptide;
        row.precursor_peakgroup_pep = pg_pep;
        row.pep = std::min(1.0, std::max(0.0, 1 - posterior * (1 - pg_pep)));
        results.push_back(row);
        // This runs parallel to `results` and records how many peptidoforms competed in the row's
        // peak group.
        peptidoform_count.push_back(peptidoforms.size());
      }
    }

    std::map<std::size_t, std::vector<std::size_t>> groups;
    // With grouped FDR, rows are pooled by their peptidoform count; otherwise all rows share key 0
    // and one q-value ranking.
    for (std::size_t i = 0; i < results.size(); ++i) groups[config.ipf_grouped_fdr ? peptidoform_count[i] : 0].push_back(i);
    for (const auto& entry : groups) assignQvalues(results, entry.second);
    return results;
  }
} // namespace Zelvor
