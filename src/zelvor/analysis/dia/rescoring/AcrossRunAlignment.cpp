#include <zelvor/analysis/dia/rescoring/AcrossRunAlignment.h>

#include <zelvor/base/Median.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace Zelvor
{
  namespace
  {
    constexpr double CONFIDENT_QVALUE = 0.01;
    // Far below any real RT scatter, far above the rounding of RT values.
    constexpr double MIN_SIGMA = 1e-6;

    using PrecursorGroups = std::map<std::int64_t, std::vector<const AlignmentPeakGroup*>>;

    PrecursorGroups byPrecursor(const std::vector<AlignmentPeakGroup>& peak_groups)
    {
      PrecursorGroups groups;
      for (const auto& peak_group : peak_groups) groups[peak_group.precursor_id].push_back(&peak_group);
      return groups;
    }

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
        if (member->rank == 1 && (best == nullptr || better(*member, *best))) best = member;
      }
      return best;
    }

    double robustDeviation(const std::vector<double>& values)
    {
      const double centre = median(values);
      std::vector<double> deviations;
      for (const double value : values) deviations.push_back(std::abs(value - centre));
      double sigma = 1.4826 * median(deviations);
      if (sigma >= MIN_SIGMA) return sigma;
      // Most pairs agree to rounding (the same run twice): the standard deviation, at least MIN_SIGMA.
      double sum = 0.0;
      for (const double deviation : deviations) sum += deviation * deviation;
      return std::max(std::sqrt(sum / static_cast<double>(values.size())), MIN_SIGMA);
    }

    struct RtModel
    {
      double sigma = 1.0;
      double tolerance = 0.0;
      double null_density = 1.0; // of a random peak group's RT difference
      double presence = 0.5;     // prior that a confident reference's precursor has its peak group in a run

      // Density of an RT difference under a true match against a random peak group.
      double likelihoodRatio(double delta) const
      {
        const double z = delta / sigma;
        return std::exp(-0.5 * z * z) / (sigma * std::sqrt(2.0 * M_PI)) / null_density;
      }
    };

    // The density of a random peak group's RT difference near zero: from the decoys' peak groups
    // in the other runs (the share within the tolerance, over its width) when there are at least
    // MIN_NULL_PEAK_GROUPS, else uniform over the widest difference seen. The presence prior is the
    // share of confident target references whose rank-1 peak group in another run is confident too
    // and within the tolerance (bounded to 0.01..0.99).
    constexpr std::size_t MIN_NULL_PEAK_GROUPS = 20;

    RtModel fitRtModel(const PrecursorGroups& groups, double sigma)
    {
      RtModel model;
      model.sigma = sigma;
      model.tolerance = AcrossRunAlignment::TOLERANCE_SIGMAS * sigma;
      double widest = model.tolerance;
      std::size_t pairs = 0;
      std::size_t confirmed = 0;
      std::size_t null_peak_groups = 0;
      std::size_t null_within = 0;
      for (const auto& [precursor, members] : groups)
      {
        const AlignmentPeakGroup* ref = reference(members);
        if (ref == nullptr) continue;
        for (const auto* member : members)
        {
          const double delta = member->library_rt - ref->library_rt;
          widest = std::max(widest, std::abs(delta));
          if (member->run_id == ref->run_id) continue;
          if (ref->decoy)
          {
            ++null_peak_groups;
            if (std::abs(delta) <= model.tolerance) ++null_within;
            continue;
          }
          if (ref->qvalue > CONFIDENT_QVALUE || member->rank != 1) continue;
          ++pairs;
          if (member->qvalue <= CONFIDENT_QVALUE && std::abs(delta) <= model.tolerance) ++confirmed;
        }
      }
      model.null_density = 1.0 / (2.0 * widest);
      if (null_peak_groups >= MIN_NULL_PEAK_GROUPS)
      {
        // One more peak group within the tolerance keeps a null that never came close above zero.
        model.null_density = static_cast<double>(null_within + 1) /
                             (static_cast<double>(null_peak_groups) * 2.0 * model.tolerance);
      }
      if (pairs > 0) model.presence = std::clamp(static_cast<double>(confirmed) / static_cast<double>(pairs), 0.01, 0.99);
      return model;
    }
  } // namespace

  std::optional<double> AcrossRunAlignment::estimateRtSigma(const std::vector<AlignmentPeakGroup>& peak_groups)
  {
    std::vector<double> confident;
    std::vector<double> all;
    for (const auto& [precursor, members] : byPrecursor(peak_groups))
    {
      const AlignmentPeakGroup* ref = reference(members);
      if (ref == nullptr || ref->decoy) continue;
      for (const auto* member : members)
      {
        if (member->rank != 1 || member->run_id == ref->run_id) continue;
        const double delta = member->library_rt - ref->library_rt;
        all.push_back(delta);
        if (member->qvalue <= CONFIDENT_QVALUE && ref->qvalue <= CONFIDENT_QVALUE) confident.push_back(delta);
      }
    }
    const std::vector<double>& pairs = confident.size() >= MIN_RT_PAIRS ? confident : all;
    if (pairs.size() < MIN_RT_PAIRS) return std::nullopt;
    return robustDeviation(pairs);
  }

  std::vector<AlignedPeakGroup> AcrossRunAlignment::align(const std::vector<AlignmentPeakGroup>& peak_groups)
  {
    std::vector<AlignedPeakGroup> aligned;
    const std::optional<double> sigma = estimateRtSigma(peak_groups);
    if (!sigma) return aligned;
    const PrecursorGroups groups = byPrecursor(peak_groups);
    const RtModel model = fitRtModel(groups, *sigma);

    for (const auto& [precursor, members] : groups)
    {
      const AlignmentPeakGroup* ref = reference(members);
      if (ref == nullptr) continue;
      std::map<std::int64_t, std::vector<const AlignmentPeakGroup*>> by_run;
      for (const auto* member : members)
      {
        if (member->run_id != ref->run_id) by_run[member->run_id].push_back(member);
      }
      for (const auto& [run, candidates] : by_run)
      {
        // The candidate closest in RT, if within the tolerance, against all of the run's.
        double sum = 0.0;
        const AlignmentPeakGroup* closest = nullptr;
        for (const auto* candidate : candidates)
        {
          const double delta = candidate->library_rt - ref->library_rt;
          sum += model.likelihoodRatio(delta);
          const double best = closest ? std::abs(closest->library_rt - ref->library_rt) : INFINITY;
          if (std::abs(delta) < best || (std::abs(delta) == best && candidate->feature_id < closest->feature_id))
            closest = candidate;
        }
        const double delta = closest->library_rt - ref->library_rt;
        if (std::abs(delta) > model.tolerance) continue;
        const double prior = model.presence / static_cast<double>(candidates.size());
        const double weight = prior * model.likelihoodRatio(delta);
        const double z = delta / model.sigma;
        aligned.push_back({closest->feature_id, ref->feature_id, precursor, run, delta, std::exp(-0.5 * z * z),
                           1.0 - weight / (1.0 - model.presence + prior * sum)});
      }
    }
    return aligned;
  }
} // namespace Zelvor
