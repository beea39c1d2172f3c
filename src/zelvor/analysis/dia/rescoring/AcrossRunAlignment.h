// Alignment of a precursor's peak groups across runs on the library RT scale (each run's RT
// after its own calibration). Per precursor the reference is its best rank-1 peak group of all
// runs (lowest q-value, then PEP, then identifier); in every other run the precursor's peak group
// closest in RT to the reference is aligned to it when within the RT tolerance.
//
// The RT scatter (sigma) is estimated from the data: the robust deviation (1.4826 MAD) of the RT
// differences between confident pairs (both rank 1, q-value <= 0.01, targets), else of all rank-1
// target pairs. The tolerance is 3 sigma. The alignment PEP is the probability that the aligned
// peak group is not the precursor's signal in its run, given the reference is: either the
// precursor has no peak group there (prior 1 - presence, presence being the share of confident
// references whose rank-1 peak group in another run is confident and within the tolerance), or
// one of the run's n peak groups of the precursor is its signal (prior presence / n each), whose
// RT difference is normal (sigma) where a random peak group's has the density that the decoys'
// peak groups show within the tolerance (uniform over the widest difference seen when there are
// fewer than 20 of them). The peak groups' own scores take no part: the alignment is the evidence
// that recovers what they miss. The mapping confidence is exp(-z^2 / 2), z the RT difference in units
// of sigma.
#pragma once

#include <zelvor/format/grz/GRZRecords.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace Zelvor
{
  class AcrossRunAlignment
  {
  public:
    // Too few peak-group pairs to estimate the RT scatter (or a single run): no alignment.
    static constexpr std::size_t MIN_RT_PAIRS = 5;
    static constexpr double TOLERANCE_SIGMAS = 3.0;

    // Robust RT scatter of the pairs, or nothing when it cannot be estimated.
    static std::optional<double> estimateRtSigma(const std::vector<AlignmentPeakGroup>& peak_groups);

    // Aligned peak groups ordered by precursor, then run.
    static std::vector<AlignedPeakGroup> align(const std::vector<AlignmentPeakGroup>& peak_groups);
  };
} // namespace Zelvor
