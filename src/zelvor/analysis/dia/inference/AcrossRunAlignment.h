// Alignment of a precursor's peak groups across runs on the library RT scale (each run's RT
// after its own calibration). Per precursor the reference is its best rank-1 peak group of all
// runs (lowest q-value, then PEP, then identifier); in every other run the peak group of that
// precursor within the RT tolerance of the reference with the lowest alignment PEP is aligned
// to it.
//
// The RT scatter (sigma) is estimated from the data: the robust deviation (1.4826 MAD) of the RT
// differences between confident pairs (both rank 1, q-value <= 0.01, targets), else of all rank-1
// target pairs. The tolerance is 3 sigma. A candidate's alignment PEP combines its own PEP with
// the RT agreement: posterior odds = prior odds (1 - PEP) / PEP times the likelihood ratio of the
// RT difference under a true match (normal, sigma) against a random peak group (uniform over the
// largest RT difference seen). The mapping confidence is exp(-z^2 / 2), z the RT difference in
// units of sigma.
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
