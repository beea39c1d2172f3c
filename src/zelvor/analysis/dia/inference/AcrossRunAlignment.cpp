/*
 * Groups the peak groups by precursor and picks a reference per precursor with `reference`. It
 * estimates the RT scatter from the rank-1 target pairs through `estimateRtSigma` and
 * `robustDeviation`, then aligns one peak group per other run in `align`. `PrecursorGroups` holds
 * pointers into the caller's vector, which must stay alive and unchanged during a call. std::map
 * keys keep precursors and runs in ascending order, which gives the output its order.
 */
#include <zelvor/analysis/dia/inference/AcrossRunAlignment.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace Zelvor
{
  namespace
  {
    constexpr double CONFIDENT_QVALUE = 0.01;

    using PrecursorGroups = std::map<std::int64_t, std::vector<const AlignmentPeakGroup*>>;

    PrecursorGroups byPrecursor(const std::vector<AlignmentPeakGroup>& peak_groups)
    {
      PrecursorGroups groups;
      // Pointers to the input elements, not copies, are stored.
      for (const auto& peak_group : peak_groups) groups[peak_group.precursor_id].push_back(&peak_group);
      return groups;
    }

    // This is a strict ordering with feature_id as the last key, so the reference is the same
    // whatever the input order.
    bool better(const AlignmentPeakGroup& a, const AlignmentPeakGroup& b)
    {
      if (a.qvalue != b.qvalue) return a.qvalue < b.qvalue;
      if (a.pep != b.pep) return a.pep < b.pep;
      return a.feature_id < b.feature_id;
    }

    // The best rank-1 peak group of the precursor, if any.
    const AlignmentPeakGroup* reference(const std::vector<const AlignmentPeakGroup*>& members)
    {
      const AlignmentPeakGroup* best = nullptr;
      for (const auto* member : members)
      {
        // Only rank-1 members qualify, from any run. A precursor without one gets no reference and
        // is not aligned.
        if (member->rank == 1 && (best == nullptr || better(*member, *best))) best = member;
      }
      return best;
    }

    // Values are taken by copy because nth_element reorders them. The caller must pass a non-empty
    // vector.
    double median(std::vector<double> values)
    {
      const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
      std::nth_element(values.begin(), middle, values.end());
      if (values.size() % 2 == 1) return *middle;
      // After nth_element, everything before `middle` is no greater, so its maximum is the lower
      // middle value. {4, 1, 3, 2} gives (3 + 2) / 2 = 2.5.
      return (*middle + *std::max_element(values.begin(), middle)) / 2;
    }

    double robustDeviation(const std::vector<double>& values)
    {
      const double centre = median(values);
      std::vector<double> deviations;
      for (const double value : values) deviations.push_back(std::abs(value - centre));
      // 1.4826 scales the median absolute deviation to a standard deviation for normal data.
      // Deltas {0, 0, 0, 1, 5} have a MAD of 0, so the fallback gives sqrt((1 + 25) / 5) ≈ 2.28.
      double sigma = 1.4826 * median(deviations);
      if (sigma > 0) return sigma;
      // Most pairs agree exactly: fall back to the standard deviation, then to a tiny scatter.
      double sum = 0.0;
      for (const double deviation : deviations) sum += deviation * deviation;
      sigma = std::sqrt(sum / static_cast<double>(values.size()));
      return sigma > 0 ? sigma : 1e-6;
    }
  } // namespace

  std::optional<double> AcrossRunAlignment::estimateRtSigma(const std::vector<AlignmentPeakGroup>& peak_groups)
  {
    std::vector<double> confident;
    std::vector<double> all;
    for (const auto& [precursor, members] : byPrecursor(peak_groups))
    {
      const AlignmentPeakGroup* ref = reference(members);
      // Decoy references are skipped, so sigma comes from target precursors only.
      if (ref == nullptr || ref->decoy) continue;
      for (const auto* member : members)
      {
        // Each pair joins a rank-1 peak group of another run to the reference; peak groups of the
        // reference's run are skipped.
        if (member->rank != 1 || member->run_id == ref->run_id) continue;
        const double delta = member->library_rt - ref->library_rt;
        all.push_back(delta);
        // A pair is confident only when both its sides are at or below the q-value threshold.
        if (member->qvalue <= CONFIDENT_QVALUE && ref->qvalue <= CONFIDENT_QVALUE) confident.push_back(delta);
      }
    }
    // Confident pairs are used when there are at least MIN_RT_PAIRS of them, else all pairs. Fewer
    // than that even among all pairs means no sigma and no alignment.
    const std::vector<double>& pairs = confident.size() >= MIN_RT_PAIRS ? confident : all;
    if (pairs.size() < MIN_RT_PAIRS) return std::nullopt;
    return robustDeviation(pairs);
  }

  std::vector<AlignedPeakGroup> AcrossRunAlignment::align(const std::vector<AlignmentPeakGroup>& peak_groups)
  {
    std::vector<AlignedPeakGroup> aligned;
    const std::optional<double> sigma = estimateRtSigma(peak_groups);
    if (!sigma) return aligned;
    const double tolerance = TOLERANCE_SIGMAS * *sigma;
    const PrecursorGroups groups = byPrecursor(peak_groups);

    // A random peak group's RT difference is taken as uniform over the widest difference seen.
    double widest = tolerance;
    // This pass counts members of any rank and decoy references. Because `widest` starts at the
    // tolerance, the null density never exceeds 1 / (2 * tolerance).
    for (const auto& [precursor, members] : groups)
    {
      const AlignmentPeakGroup* ref = reference(members);
      if (ref == nullptr) continue;
      for (const auto* member : members) widest = std::max(widest, std::abs(member->library_rt - ref->library_rt));
    }
    const double null_density = 1.0 / (2.0 * widest);

    for (const auto& [precursor, members] : groups)
    {
      const AlignmentPeakGroup* ref = reference(members);
      if (ref == nullptr) continue;
      std::map<std::int64_t, AlignedPeakGroup> best_of_run;
      for (const auto* member : members)
      {
        // Peak groups in the reference's run, the reference itself included, are never aligned.
        if (member->run_id == ref->run_id) continue;
        const double delta = member->library_rt - ref->library_rt;
        if (std::abs(delta) > tolerance) continue;
        const double z = delta / *sigma;
        // Worked example: sigma 10 and delta 10 give z = 1 and a match density of 0.6065 / 25.07 ≈
        // 0.0242. With widest 60 the null density is 1/120 ≈ 0.0083, a ratio of ≈ 2.9. PEP 0.2
        // gives prior odds 4, posterior odds ≈ 11.6 and an alignment PEP of ≈ 0.079.
        const double match_density = std::exp(-0.5 * z * z) / (*sigma * std::sqrt(2.0 * M_PI));
        // Clamping keeps the prior odds finite when PEP is 0 or 1.
        const double pep = std::clamp(member->pep, 1e-12, 1.0 - 1e-12);
        const double odds = (1.0 - pep) / pep * match_density / null_density;
        const AlignedPeakGroup candidate{member->feature_id, ref->feature_id, precursor,      member->run_id,
                                         delta,              std::exp(-0.5 * z * z), 1.0 / (1.0 + odds)};
        const auto found = best_of_run.find(member->run_id);
        // Per run the lowest alignment PEP wins, and ties go to the lower feature_id, independent
        // of member order.
        if (found == best_of_run.end() || candidate.alignment_pep < found->second.alignment_pep ||
            (candidate.alignment_pep == found->second.alignment_pep && candidate.feature_id < found->second.feature_id))
        {
          best_of_run[member->run_id] = candidate;
        }
      }
      // The map iterates runs in ascending run_id, so output is ordered by precursor, then run.
      for (auto& entry : best_of_run) aligned.push_back(entry.second);
    }
    return aligned;
  }
} // namespace Zelvor
