// Elution peaks of mass traces: smoothing of the intensities, local maxima and the minima between them, and
// splitting a trace into its peaks.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/kernel/MassTrace.h>

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class ElutionPeakDetection : public DefaultParamHandler
  {
  public:
    ElutionPeakDetection();

    // Smooths the trace's intensities with a triangular moving average over `window` peaks (centred; 1 or less
    // keeps them) and stores them as its smoothed intensities, one per peak.
    void smoothData(MassTrace& trace, int window) const;

    // On the smoothed intensities (the raw ones when none are set): maxima are positive values that are the
    // largest within `neighbours` peaks on either side (the first of equal values); minima are the index of
    // the smallest value between each two consecutive maxima. Both ascending.
    void findLocalExtrema(const MassTrace& trace, std::size_t neighbours, std::vector<std::size_t>& maxima, std::vector<std::size_t>& minima) const;

    // Splits the trace at the minima between its maxima into elution peaks (smoothing it first with a window of
    // 'chrom_fwhm' over the cycle time). With 'width_filtering' "fixed" only peaks whose half-maximum width lies
    // within ['min_fwhm', 'max_fwhm'] are kept; "off" keeps all.
    std::vector<MassTrace> detectPeaks(MassTrace& trace) const;

    // Number of peaks the smoothing window spans for this trace: ceil('chrom_fwhm' / cycle time), at least 1;
    // 1 when the trace has no positive cycle time (e.g. all peaks share one retention time).
    int windowSize(const MassTrace& trace) const;
  };
} // namespace Zelvor
