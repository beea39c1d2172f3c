// Precursor purity: the share of the signal in an isolation window that belongs to the selected
// precursor (its monoisotopic peak and isotopes), and SPS precursor matching for MS3 spectra.
#pragma once

#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/Precursor.h>

#include <vector>

namespace Zelvor
{
  class MSExperiment;
  class MSSpectrum;

  // Spectra must have their peaks sorted by m/z (as the readers deliver them).
  class PrecursorPurity
  {
  public:
    // Purity of one precursor measured in one spectrum; 0 when the window holds no signal.
    // The window is the precursor's isolation window (±0.5 Th when the file gives none).
    static double purityInSpectrum(const Precursor& precursor, const MSSpectrum& measured, double deviation_ppm);

    // One purity per precursor of spectrum `msn_index`, measured in spectrum `measured_index`.
    // Indices outside the experiment give an empty list.
    static std::vector<double> computeSingleScanPrecursorPurities(long msn_index, long measured_index, const MSExperiment& spectra,
                                                                  double deviation_ppm);

    // Purities measured in the spectra before (`before_index`) and after (`after_index`) the MSn
    // spectrum, interpolated linearly at its retention time. An empty list for bad indices.
    static std::vector<double> computeInterpolatedPrecursorPurity(long msn_index, long before_index, long after_index,
                                                                  const MSExperiment& spectra, double deviation_ppm);

    // Number of precursors whose m/z matches a b or y fragment of the peptide at charges 1..max_charge.
    static int countSPSPrecursorsMatchingPeptideFragments(const std::vector<Precursor>& precursors, const AASequence& sequence,
                                                          double tolerance, bool tolerance_ppm, int max_charge);
  };
} // namespace Zelvor
