// Targeted measurement of one identified peptide over its elution peak: the identified channel integrated,
// every other channel measured against it from paired peaks.
#pragma once

#include <zelvor/analysis/quantitation/labeled/ChannelMeasurer.h>
#include <zelvor/analysis/quantitation/labeled/TargetedMeasurement.h>

namespace Zelvor
{
  class ElutionPeakDetection;
  class MSExperiment;
  class PeakIntegrator;
  class PeptideHit;

  class TargetedPeptideMeasurer
  {
  public:
    enum class Status
    {
      MEASURED,   // out written
      NO_PEAK,    // no clean elution peak of the identified channel
      BAD_PATTERN // isotope pattern not fitting
    };

    // Signals too sparse for the measurement per spectrum (no three spectra show the identified channel's first
    // two isotopes together): measured from the traces summed over the elution peak, or not measured.
    enum class SparseSignals
    {
      SUMMED,
      NOT_MEASURED
    };

    TargetedPeptideMeasurer(const LabeledQuantSettings& settings, const LabelChannelTable& channels) : settings_(settings), measurer_(settings, channels) {}

    Status measure(const TargetedPeptide& peptide, const PeptideHit& hit, const MSExperiment& spectra, const MSExperiment& blacklist,
                   const ForbiddenPeakTest& forbidden, const ElutionPeakDetection& detector, const PeakIntegrator& integrator,
                   TargetedMeasurement& out, SparseSignals sparse = SparseSignals::SUMMED) const;

  private:
    struct Traces;

    const LabeledQuantSettings& settings_;
    ChannelMeasurer measurer_;
  };
} // namespace Zelvor
